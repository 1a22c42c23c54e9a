/*
 * Serves the HTTP routes for shared filters and brings routers in line with them. A PUT or an
 * import validates a filter, stores it and may schedule a background sync. A sync reads each
 * router's firewall and interfaces configuration, computes the commands that separate it from the
 * stored filter, and pushes them under that router's hold. Removal works from the same two texts.
 * The store is the state they all share, and write_mu_ joins the conflict checks of PUT and import
 * to the write that follows them.
 */
#include "api/shared_objects/shared_filter_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/fixed_tables.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/shared_objects/fleet_sync.hpp"
#include "api/shared_objects/shared_filter_rules.hpp"
#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_list_rules.hpp"
#include "base/time.hpp"
#include "http/blocking.hpp"
#include "junos/firewall.hpp"
#include "junos/interface_descriptions.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kFilterNotFound = "shared filter not found";

// What a client may set with a PUT. The name comes from the path, while source, statuses and times
// are kept by the server.
struct SharedFilterPutBody {
  std::string family;
  std::string description;
  std::vector<std::string> extra;
  // Optional elements let a JSON null be told from an empty term; put_filter hands the null
  // positions to the validator.
  std::vector<std::optional<SharedFilterTerm>> terms;
  std::vector<std::string> router_ids;
  std::vector<SharedFilterAttachment> attachments;
};

base::Result<void> decode_json(const base::Json& j, SharedFilterPutBody& r) {
  return base::ObjectReader(j)
      .field("family", r.family)
      .field("description", r.description)
      .field("extra", r.extra)
      .field("terms", r.terms)
      .field("router_ids", r.router_ids)
      .field("attachments", r.attachments)
      .finish();
}

struct SharedFilterSyncBody {
  std::string router_id;
  // May hold any 64-bit value a client sends, so sync_filter clamps it before use.
  std::int64_t minutes = 0;
  bool dry_run = false;
};

base::Result<void> decode_json(const base::Json& j, SharedFilterSyncBody& r) {
  return base::ObjectReader(j)
      .field("router_id", r.router_id)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

struct SharedFilterImportBody {
  std::string router_id;
  std::string family;
  std::string filter;
  // Empty keeps the router's own filter name, which also decides whether the bindings are
  // imported.
  std::string name;
  std::string description;
  // Wins over router_ids: it leaves the target list empty, which stands for every onboarded
  // router.
  bool attach_all = false;
  std::vector<std::string> router_ids;
  bool overwrite = false;
};

base::Result<void> decode_json(const base::Json& j, SharedFilterImportBody& r) {
  return base::ObjectReader(j)
      .required("router_id", r.router_id)
      .field("family", r.family)
      .required("filter", r.filter)
      .field("name", r.name)
      .field("description", r.description)
      .field("attach_all", r.attach_all)
      .field("router_ids", r.router_ids)
      .field("overwrite", r.overwrite)
      .finish();
}

http::Response filter_not_found() { return http::error(http::Status::not_found, kFilterNotFound); }

// The two configuration texts a filter's sync, removal and import read.
struct FilterConfig {
  std::string firewall;
  std::string interfaces;
};

// Succeeds only when both sections were read. A half-read configuration would look like a filter
// without bindings or without a body, and the commands derived from it would be wrong.
base::Result<FilterConfig> read_filter_config(junos::MX204& client) {
  auto firewall = junos::get_config_set(client, "firewall");
  if (!firewall) return std::unexpected(std::move(firewall.error()));
  auto interfaces = junos::get_config_set(client, "interfaces");
  if (!interfaces) return std::unexpected(std::move(interfaces.error()));
  return FilterConfig{std::move(*firewall), std::move(*interfaces)};
}

// The router's bindings of the filter that a command may name: a unit name
// of any other shape is the router's own text and goes into no command.
std::vector<junos::FilterAttachment> router_bindings(const FilterConfig& config, const SharedFilter& filter) {
  auto bindings = junos::parse_filter_attachments(config.interfaces, filter.family, filter.name);
  std::erase_if(bindings, [](const junos::FilterAttachment& b) {
    return !matches(filter_attachment_pattern(), b.interface);
  });
  return bindings;
}

// A filter read from an older or edited state file was never checked: only
// a filter that passes validation goes into commands.
base::Result<void> check_stored(const SharedFilter& filter) {
  if (auto valid = validate_shared_filter(filter); !valid) return valid;
  // Each binding is checked on a copy, so the caller's filter stays as it is.
  for (auto a : filter.attachments)
    if (auto valid = validate_attachment(a); !valid) return valid;
  return {};
}

// The lighter check for removal, whose commands need only the name and family. A filter whose
// terms no longer pass validation can still be taken off the routers this way.
base::Result<void> check_stored_name(const SharedFilter& filter) {
  if (auto valid = validate_shared_list_name(filter.name); !valid) return valid;
  if (filter.family != "inet" && filter.family != "inet6")
    return base::fail("family must be inet or inet6 (got {:?})", filter.family);
  return {};
}

}  // namespace

// A binding makes its router a target, whatever router_ids says and even when the router is not
// onboarded. For the rest, a non-empty router_ids decides alone, and an empty one takes the
// onboarded routers. With router_ids {r1} and a binding on r2, the result is r1 and r2, but not
// r3. Ids without a router record yield nothing. Callers must check is_onboarded themselves before
// they contact a router.
std::vector<routers::RouterRecord> SharedFilterRoutes::targets(const SharedFilter& filter) const {
  auto all = d_.routers.list();
  std::erase_if(all, [&](const routers::RouterRecord& r) {
    const bool attached = std::ranges::any_of(filter.attachments,
                                              [&](const SharedFilterAttachment& a) { return a.router_id == r->id; });
    if (attached) return false;
    if (!filter.router_ids.empty()) return std::ranges::find(filter.router_ids, r->id) == filter.router_ids.end();
    return !r->is_onboarded;
  });
  return all;
}

// Builds the form clients see, which is richer than to_json: router names are looked up and the
// targets are computed at the time of the call, so both follow later changes to the routers. A
// binding whose router is no longer known shows the id in place of the name.
base::Json SharedFilterRoutes::view(const SharedFilter& filter) const {
  base::Json attachments = base::Json::array();
  for (const auto& a : filter.attachments) {
    const auto router = d_.routers.get(a.router_id);
    attachments.push_back({{"router_id", a.router_id},
                           {"router_name", router ? router->name : a.router_id},
                           {"interface", a.interface},
                           {"direction", a.direction},
                           {"description", a.description}});
  }
  base::Json targets_json = base::Json::array();
  for (const auto& r : targets(filter)) {
    auto status = filter.router_status.find(r->id);
    // A null status marks a target for which no status has been recorded, as distinct from one
    // that failed.
    targets_json.push_back({{"router_id", r->id},
                            {"router_name", r->name},
                            {"onboarded", r->is_onboarded},
                            {"status", status == filter.router_status.end() ? base::Json(nullptr)
                                                                            : base::Json(status->second)}});
  }
  return {{"name", filter.name},
          {"family", filter.family},
          {"description", filter.description},
          {"extra", base::list_or_null(filter.extra)},
          {"terms", filter.terms},
          {"router_ids", base::list_or_null(filter.router_ids)},
          {"attachments", std::move(attachments)},
          {"source", filter.source},
          {"targets", std::move(targets_json)},
          {"created_at", base::time_json(filter.created_at)},
          {"updated_at", base::time_json(filter.updated_at)}};
}

// Checks each binding by itself and against the earlier ones, then against the bindings of other
// stored filters. A claim is a router, unit and direction within one family: an inet filter on
// ae0.0 input blocks another inet filter there, but not an inet6 one, nor one on output. The
// caller must hold write_mu_ from here until the filter is stored, or a concurrent write could
// claim the same unit in between.
base::Result<void> SharedFilterRoutes::validate_attachments(SharedFilter& filter) const {
  for (std::size_t i = 0; i < filter.attachments.size(); ++i) {
    auto& a = filter.attachments[i];
    if (auto valid = validate_attachment(a); !valid) return valid;
    if (!d_.routers.get(a.router_id)) return base::fail("attachment references unknown router {:?}", a.router_id);
    // Looking back only at the earlier bindings meets each pair once; the third is compared with
    // the first and second.
    for (std::size_t k = 0; k < i; ++k) {
      const auto& b = filter.attachments[k];
      if (b.router_id == a.router_id && b.interface == a.interface && b.direction == a.direction)
        return base::fail("duplicate attachment {} {} on router {}", a.interface, a.direction, a.router_id);
    }
  }
  for (const auto& other : d_.store.list()) {
    // The filter's own stored form is skipped, or saving it again would collide with itself.
    if (other.name == filter.name || other.family != filter.family) continue;
    for (const auto& theirs : other.attachments) {
      for (const auto& ours : filter.attachments) {
        if (theirs.router_id == ours.router_id && theirs.interface == ours.interface &&
            theirs.direction == ours.direction)
          return base::fail("{} {} on router {} is already claimed by shared filter {}", ours.interface,
                            ours.direction, ours.router_id, other.name);
      }
    }
  }
  return {};
}

// Compares one router with the filter and, unless it is a dry run, pushes the difference. Failures
// are not returned as errors but written into the result and the stored status, so a caller
// looping over routers can go on to the next. The inner lambda gives the early exits one common
// end, and the hold is released there, before the status is stored.
base::Json SharedFilterRoutes::sync_router(const SharedFilter& filter, const store::Router& router, int minutes,
                                           bool dry_run) {
  base::Json result = {{"router_id", router.id}, {"router_name", router.name}};
  SharedListRouterStatus status;
  auto done = [&]() -> base::Result<void> {
    if (auto checked = check_stored(filter); !checked) return checked;
    // Taken before the read and kept until after the push, so the comparison and the commands
    // drawn from it belong to one hold.
    const auto held = d_.changes.hold(router.id);
    auto config = d_.access.session(router.id, [](junos::MX204& client, const store::Router&) {
      return read_filter_config(client);
    });
    if (!config) return std::unexpected(std::move(config.error()));
    // Happens in a dry run too, since it updates the store and not the router. The filter passed
    // in is left unchanged.
    d_.store.refresh_attachment_descriptions(filter.name, router.id,
                                             junos::parse_interface_descriptions(config->interfaces));

    const auto have = junos::extract_filter_lines(config->firewall, filter.family, filter.name);
    const bool rebuilt = !same_filter_body(have, shared_filter_set_lines(filter));
    std::vector<std::string> commands;
    // The body is replaced as a whole, not line by line. The flag tells the builder whether the
    // router already has a body under this name.
    if (rebuilt) commands = shared_filter_rebuild_commands(filter, !have.empty());
    auto diff = filter_attachment_diff(filter, router.id, router_bindings(*config, filter));
    commands.insert(commands.end(), diff.commands.begin(), diff.commands.end());
    result["commands"] = commands;
    result["rebuilt"] = rebuilt;
    result["added"] = diff.added;
    result["removed"] = diff.removed;
    // A router that already matches is "synced" even in a dry run, and nothing is pushed to it.
    if (commands.empty()) {
      status = {.status = "synced"};
      return {};
    }
    if (dry_run) {
      // With a differing body and 7 commands the detail reads "filter body drifted; 7 command(s)
      // pending"; with only bindings to change, the first part is missing.
      status = {.status = "drift",
                .detail = fmt::format("{}{} command(s) pending", rebuilt ? "filter body drifted; " : "",
                                      commands.size()),
                .added = diff.added,
                .removed = diff.removed};
      return {};
    }
    // When the push fails, the commands already placed in result stay there, so the answer shows
    // what was attempted beside the error.
    if (auto pushed = d_.changes.shared_list_push(held, commands, minutes); !pushed) return pushed;
    status = {.status = "synced", .added = diff.added, .removed = diff.removed};
    return {};
  }();
  if (!done) {
    status = {.status = "error", .detail = done.error().message()};
    result["status"] = "error";
    result["error"] = done.error().message();
  } else {
    result["status"] = status.status;
  }
  // Recorded for each outcome, dry runs and errors included, so the stored status tells what the
  // last check found and not only what the last push did.
  status.checked_at = base::now();
  d_.store.set_router_status(filter.name, router.id, status);
  return result;
}

// Works from the bindings found on the router, not from the stored attachments, so a binding made
// outside this daemon is detached as well. Two bindings and a body give three commands, with the
// body's removal last. An empty list means there is nothing to send. The caller should already
// have the router's hold and keep it through the push.
base::Result<std::vector<std::string>> SharedFilterRoutes::removal_commands(const SharedFilter& filter,
                                                                            std::string_view router_id) {
  if (auto checked = check_stored_name(filter); !checked) return std::unexpected(std::move(checked.error()));
  auto config = d_.access.session(router_id, [](junos::MX204& client, const store::Router&) {
    return read_filter_config(client);
  });
  if (!config) return std::unexpected(std::move(config.error()));
  std::vector<std::string> commands;
  for (const auto& b : router_bindings(*config, filter))
    commands.push_back(detach_command(filter.family, b.interface, b.direction));
  if (!junos::extract_filter_lines(config->firewall, filter.family, filter.name).empty())
    commands.push_back(filter_removal_command(filter));
  return commands;
}

http::Response SharedFilterRoutes::put_filter(std::string_view name, const http::Request& req) {
  SharedFilterPutBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  if (body.family.empty()) body.family = "inet";

  // Held until the edit is done, so the family and the claims checked below still stand when the
  // filter is written. Syncs do not take this lock, which is why the edit merges in their
  // statuses.
  std::unique_lock writing(write_mu_);
  const auto stored = d_.store.get(name);
  // Sync and removal look on a router only under the filter's current family, so after a switch
  // the old family's filter would be left behind there.
  if (stored && stored->family != body.family)
    return http::error(http::Status::bad_request,
                       fmt::format("family is immutable (filter is {}) — create a new filter for {}", stored->family,
                                   body.family));
  const auto now = base::now();
  SharedFilter candidate;
  if (stored) {
    // Starting from the stored form carries over what the body has no field for, such as source
    // and created_at.
    candidate = *stored;
  } else {
    candidate = {.name = std::string(name), .source = "manual", .created_at = now};
  }
  candidate.family = body.family;
  // These replace the stored values outright: a field left out of the request ends up empty, not
  // unchanged.
  candidate.description = body.description;
  candidate.extra = body.extra;
  candidate.router_ids = body.router_ids;
  candidate.attachments = body.attachments;
  candidate.terms.clear();
  std::vector<bool> null_terms;
  // A null becomes an empty placeholder so that both lists keep the same length and positions: [a,
  // null, b] gives three terms and the flags false, true, false.
  for (auto& t : body.terms) {
    null_terms.push_back(!t);
    candidate.terms.push_back(t ? std::move(*t) : SharedFilterTerm{});
  }
  if (auto valid = validate_shared_filter(candidate, null_terms); !valid) return http::bad_request(valid.error());
  if (auto valid = validate_attachments(candidate); !valid) return http::bad_request(valid.error());

  // Bodies compare with blanks collapsed, as the sync compares them with
  // the router's lines: respacing a clause changes nothing on a router.
  const bool changed = !stored || !same_filter_body(shared_filter_set_lines(*stored), shared_filter_set_lines(candidate)) ||
                       !attachments_equal(stored->attachments, candidate.attachments);
  const auto saved = d_.store.edit(name, [&](std::optional<SharedFilter> current) {
    SharedFilter next = candidate;
    // Statuses and descriptions a sync stored meanwhile are kept.
    if (current) next.router_status = std::move(current->router_status);
    if (changed) {
      // Only "synced" is made untrue by an edit. An entry in "error" or "drift" keeps its detail
      // until the next sync replaces it.
      for (auto& [id, s] : next.router_status)
        if (s.status == "synced") s = {.status = "pending", .detail = "filter edited since last sync", .checked_at = now};
    }
    return next;
  });
  writing.unlock();
  ctx_.changed();
  // A save that leaves body and bindings as they were is stored, but queues no sync.
  if (changed) schedule_->schedule("filter", name);
  return http::json(view(saved));
}

// Forgets the filter whatever the routers answer: a failed removal is collected and reported, and
// the loop goes on. Without remove_from_routers no router is contacted and each keeps its
// configuration.
http::Response SharedFilterRoutes::delete_filter(std::string_view name, bool remove_from_routers) {
  auto filter = d_.store.get(name);
  if (!filter) return filter_not_found();
  base::Json router_errors = base::Json::array();
  if (remove_from_routers) {
    for (const auto& r : targets(*filter)) {
      if (!r->is_onboarded) continue;
      // Taken anew for each router and released at the end of its turn; it spans both the read
      // inside removal_commands and the push.
      const auto held = d_.changes.hold(r->id);
      auto commands = removal_commands(*filter, r->id);
      // Holds either the read's failure or the push's, so both end in the same report. An empty
      // command list leaves it a success without a push.
      base::Result<void> removed = commands ? base::Result<void>{} : std::unexpected(std::move(commands.error()));
      if (commands && !commands->empty()) removed = d_.changes.shared_list_push(held, *commands, 5);
      if (!removed) router_errors.push_back(router_error(*r, removed.error().message()));
    }
  }
  d_.store.del(name);
  schedule_->unschedule("filter", name);
  ctx_.changed();
  return deleted_answer(std::move(router_errors), "filter forgotten centrally, but some routers still carry it");
}

// Syncs the filter to all its targets, or to the one the body names. Each router gets the filter
// as read at the start, so an edit made during a long run waits for a later sync.
http::Response SharedFilterRoutes::sync_filter(std::string_view name, const http::Request& req) {
  auto filter = d_.store.get(name);
  if (!filter) return filter_not_found();
  // A body that is absent or does not decode leaves every default.
  SharedFilterSyncBody body;
  if (!req.bind_json(body)) body = SharedFilterSyncBody{};
  const int minutes = RouterSyncRoutes::clamp_sync_minutes(body.minutes);

  auto chosen = targets(*filter);
  if (auto early = narrow_sync_targets(chosen, body.router_id, "filter")) return *early;
  auto answer = sync_each_target(chosen, body.dry_run, [&](const store::Router& r) {
    return sync_router(*filter, r, minutes, body.dry_run);
  });
  // Called after a dry run as well, because sync_router stores a status then too.
  ctx_.changed();
  return answer;
}

// Turns a filter found on a router into a shared one without sending that router anything. The
// slow read runs outside write_mu_; the lock is taken only for the final checks and the store.
http::Response SharedFilterRoutes::import_filter(const http::Request& req) {
  SharedFilterImportBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  if (body.family.empty()) body.family = "inet";
  const std::string name = body.name.empty() ? body.filter : body.name;
  if (auto valid = validate_shared_list_name(name); !valid) return http::bad_request(valid.error());
  // Asked twice: first to refuse before the router is contacted, then again under write_mu_, since
  // another request may have stored the name during the read.
  const auto exists = [&]() -> std::optional<http::Response> {
    if (body.overwrite || !d_.store.get(name)) return std::nullopt;
    return http::error(http::Status::conflict,
                       fmt::format("shared filter {} already exists (pass overwrite=true to replace)", name));
  };
  if (auto conflict = exists()) return *conflict;

  FilterConfig config;
  std::string router_name;
  // The callback's answer is a signal. An empty object with status ok means config was filled in;
  // any other status goes to the client as it stands. The router's name is copied out because
  // later messages need it.
  auto read = d_.router_routes.with_router(body.router_id, [&](junos::MX204& client, const store::Router& router) {
    router_name = router.name;
    auto got = read_filter_config(client);
    if (!got) return http::error(http::Status::bad_gateway, got.error());
    config = std::move(*got);
    return http::json(base::Json::object());
  });
  if (read.status != http::Status::ok) return read;
  const auto lines = junos::extract_filter_lines(config.firewall, body.family, body.filter);
  if (lines.empty())
    return http::error(http::Status::bad_request, fmt::format("filter {} (family {}) is empty or does not exist on {}",
                                                              body.filter, body.family, router_name));
  auto parsed = parse_filter_lines(lines);

  const auto now = base::now();
  // For router_ids, attach_all comes first, then the ids given, and last the source router alone.
  // An import from r1 that sets neither therefore targets just r1.
  SharedFilter filter{.name = name,
                      .family = body.family,
                      .description = body.description,
                      .extra = std::move(parsed.extra),
                      .terms = std::move(parsed.terms),
                      .router_ids = body.attach_all         ? std::vector<std::string>{}
                                    : body.router_ids.empty() ? std::vector<std::string>{body.router_id}
                                                              : body.router_ids,
                      .source = fmt::format("imported from {}:{}", router_name, body.filter),
                      .created_at = now};
  // Bindings come along only under the router's own name: under another
  // one they would name a filter the router does not have.
  if (name == body.filter) {
    const auto descriptions = junos::parse_interface_descriptions(config.interfaces);
    const auto described = [&](const std::string& key) {
      auto it = descriptions.find(key);
      return it == descriptions.end() ? std::string() : it->second;
    };
    for (const auto& b : junos::parse_filter_attachments(config.interfaces, body.family, body.filter)) {
      std::string description = described(b.interface);
      // A unit without a description takes that of its physical interface: for ae0.0, ae0 is
      // looked up next.
      if (description.empty()) description = described(b.interface.substr(0, b.interface.rfind('.')));
      filter.attachments.push_back(
          {.router_id = body.router_id, .interface = b.interface, .direction = b.direction, .description = description});
    }
  }
  // Under its own name the filter was just read from this router, so it counts as synced. Under a
  // new name the router does not have it yet, hence "pending".
  filter.router_status[body.router_id] = {.status = name == body.filter ? "synced" : "pending", .checked_at = now};
  // Checks the result of parsing, so a live filter that the shared form cannot express is refused
  // here and not stored in part.
  if (auto valid = validate_shared_filter(filter); !valid)
    return http::error(http::Status::bad_request,
                       fmt::format("live filter doesn't round-trip through the editor: {}", valid.error().message()));
  {
    std::lock_guard writing(write_mu_);
    if (auto conflict = exists()) return *conflict;
    // Looks at the claims of all stored filters, so it must run under the same lock as the put.
    if (auto valid = validate_attachments(filter); !valid) return http::bad_request(valid.error());
    d_.store.put(filter);
  }
  ctx_.changed();
  schedule_->schedule("filter", name);
  return http::json(base::Json{{"status", "imported"},
                               {"filter", view(filter)},
                               {"note", "background sync will push the filter to the other attached routers shortly"}});
}

// Reads the router live and stores nothing, so a client can choose what to import. The interfaces
// section is not needed and not fetched.
http::Response SharedFilterRoutes::router_filters(std::string_view router_id) {
  return d_.router_routes.with_router(router_id, [&](junos::MX204& client, const store::Router&) {
    auto firewall = junos::get_config_set(client, "firewall");
    if (!firewall) return http::error(http::Status::bad_gateway, firewall.error());
    base::Json out = base::Json::array();
    for (const auto& f : junos::list_firewall_filters(*firewall)) out.push_back(junos::to_json(f));
    return http::json(out);
  });
}

// Picks a pool and a deadline by what a handler waits for. Reads of the store use the general pool
// and PUT the slow one, as neither contacts a router itself. Handlers that do run on the router
// pool, with the fleet deadline where they may visit many routers and the shorter-scoped
// one_router where they visit one.
void SharedFilterRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions fleet{.answer_deadline = kFleetAnswerDeadline};
  const http::RouteOptions one_router{.answer_deadline = kRouterAnswerDeadline};
  routes.add(Access::api, Verb::get, "/shared-filters", http::on_pool(ctx_.pool, [this](http::Request&) {
               base::Json out = base::Json::array();
               for (const auto& f : d_.store.list()) out.push_back(view(f));
               return http::json(out);
             }));
  routes.add(Access::api, Verb::get, "/shared-filters/:name", http::on_pool(ctx_.pool, [this](http::Request& req) {
               auto filter = d_.store.get(req.param("name"));
               if (!filter) return filter_not_found();
               return http::json(view(*filter));
             }));
  // Guarded like the direct router writes, since the sync it schedules ends in changes on routers.
  routes.add_guarded(Access::api, Verb::put, "/shared-filters/:name", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys), http::on_pool(ctx_.slow_pool, [this](http::Request& req) {
                       return put_filter(req.param("name"), req);
                     }));
  routes.add_guarded(Access::api, Verb::delete_, "/shared-filters/:name", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys), http::on_pool(ctx_.router_pool, [this](http::Request& req) {
                       // Only the exact text "true" touches the routers; an absent or different
                       // value just forgets the filter centrally.
                       return delete_filter(req.param("name"), req.query("remove_from_routers").value_or("") == "true");
                     }),
                     fleet);
  routes.add_guarded(Access::api, Verb::post, "/shared-filters/:name/sync", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys), http::on_pool(ctx_.router_pool, [this](http::Request& req) {
                       return sync_filter(req.param("name"), req);
                     }),
                     fleet);
  routes.add_guarded(Access::api, Verb::post, "/shared-filters-import", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.router_pool, [this](http::Request& req) { return import_filter(req); }),
                     one_router);
  routes.add(Access::api, Verb::get, "/routers/:id/firewall-filters",
             d_.router_routes.on_router_pool(ctx_.router_pool,
                                            [this](http::Request& req) { return router_filters(req.param("id")); }),
             one_router);
}

}  // namespace cvbgp::api

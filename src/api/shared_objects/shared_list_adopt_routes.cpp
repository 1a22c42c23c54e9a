/*
 * Creates shared lists from configuration that a router already carries, and shows the firewall
 * terms that can be converted. Both creating handlers check the body first, then work inside
 * with_router, whose callback fills locals of the handler and answers ok merely as the signal to
 * go on. Only after that is the list stored, the change announced and a background push scheduled,
 * in that order. Import just reads the router, while conversion also commits to it and stores
 * nothing unless that commit was confirmed.
 */
#include "api/shared_objects/shared_list_adopt_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "api/routers/router_push.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/shared_objects/shared_list_rules.hpp"
#include "base/time.hpp"
#include "http/blocking.hpp"
#include "junos/firewall.hpp"
#include "junos/firewall_state.hpp"
#include "junos/firewall_term_conversion.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::api {

namespace {

// Only the router and its list are required. An empty `name` falls back to `list`, and
// `attach_all` wins over `router_ids` when both are given.
struct SharedListImportBody {
  std::string router_id;
  std::string list;
  std::string name;
  std::string description;
  bool attach_all = false;
  std::vector<std::string> router_ids;
  bool overwrite = false;
};

base::Result<void> decode_json(const base::Json& j, SharedListImportBody& r) {
  return base::ObjectReader(j)
      .required("router_id", r.router_id)
      .required("list", r.list)
      .field("name", r.name)
      .field("description", r.description)
      .field("attach_all", r.attach_all)
      .field("router_ids", r.router_ids)
      .field("overwrite", r.overwrite)
      .finish();
}

// Unlike an import, a conversion has no overwrite and no free choice of targets: it covers either
// the source router alone or, with `attach_all`, every onboarded router.
struct SharedListConvertBody {
  std::string router_id;
  std::string family;
  std::string filter;
  std::string term;
  std::string field;
  std::string name;
  std::string description;
  bool attach_all = false;
  std::int64_t minutes = 0;
  bool dry_run = false;
};

base::Result<void> decode_json(const base::Json& j, SharedListConvertBody& r) {
  return base::ObjectReader(j)
      .required("router_id", r.router_id)
      .field("family", r.family)
      .required("filter", r.filter)
      .required("term", r.term)
      .field("field", r.field)
      .required("name", r.name)
      .field("description", r.description)
      .field("attach_all", r.attach_all)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

}  // namespace

http::Response SharedListAdoptRoutes::import_list(const http::Request& req) {
  SharedListImportBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // Two names are in play from here on: `name` is the central one, body.list the one on the source
  // router. Each gets its own check, since a valid central name says nothing about the other.
  const std::string name = body.name.empty() ? body.list : body.name;
  if (auto valid = validate_shared_list_name(name); !valid) return http::bad_request(valid.error());
  // The on-router name goes into a command: only a plain name gets that far.
  if (auto ok = junos::check_name("prefix-list", body.list); !ok) return http::bad_request(ok.error());
  // Tested before the router is contacted, so a conflict costs no SSH session.
  if (d_.store.get(name) && !body.overwrite)
    return http::error(http::Status::conflict,
                       fmt::format("shared list {} already exists (pass overwrite=true to replace)", name));

  std::vector<std::string> entries;
  std::string router_name;
  // The callback's ok answer is a placeholder that is never sent; the results travel through
  // `entries` and `router_name`. Any other status is a finished error answer and is returned as it
  // stands.
  auto read = d_.routers.with_router(body.router_id, [&](junos::MX204& client, const store::Router& router) {
    router_name = router.name;
    auto got = junos::get_prefix_list(client, body.list);
    if (!got) return http::error(http::Status::bad_gateway, got.error());
    for (auto& e : *got) entries.push_back(std::move(e.prefix));
    return http::json(base::Json::object());
  });
  if (read.status != http::Status::ok) return read;
  // A list that is missing on the router and one without entries both show up as no entries here,
  // hence the wording of the message.
  if (entries.empty())
    return http::error(http::Status::bad_request,
                       fmt::format("prefix-list {} is empty or does not exist on {}", body.list, router_name));
  // The stored form has to be the normalized one: sync_router refuses a list whose prefixes differ
  // from their normalized form.
  auto prefixes = normalize_prefixes(entries);
  if (!prefixes)
    return http::error(http::Status::bad_request,
                       fmt::format("on-router list has an unparseable entry: {}", prefixes.error().message()));

  const auto now = base::now();
  // An empty router_ids means every onboarded router, so the default must name the source
  // explicitly. For a body with router_id "r1": attach_all gives {}, no router_ids gives {"r1"},
  // and router_ids {"r2"} gives {"r2"}, which leaves r1 out of the targets.
  SharedList list{.name = name,
                  .description = body.description,
                  .prefixes = std::move(*prefixes),
                  .router_ids = body.attach_all         ? std::vector<std::string>{}
                                : body.router_ids.empty() ? std::vector<std::string>{body.router_id}
                                                          : body.router_ids,
                  .source = fmt::format("imported from {}:{}", router_name, body.list),
                  .created_at = now};
  // Importing "A" as "A" is synced at once, because the entries were just read from that very
  // list. Importing "A" as "B" is pending: what was read is A, and B has yet to be compared on
  // that router.
  list.router_status[body.router_id] = {.status = name == body.list ? "synced" : "pending", .checked_at = now};
  d_.store.put(list);
  ctx_.changed();
  // The schedule receives only the kind and the name, so the list has to be in the store by now
  // for a push to find it.
  d_.schedule.schedule("list", name);
  return http::json(base::Json{{"status", "imported"},
                               {"list", d_.lists.view(list)},
                               {"note", "background sync will push the list to the other attached routers shortly"}});
}

// Reads only; the answer is built inside the callback and passed on unchanged, so a failed read
// reaches the caller as bad_gateway.
http::Response SharedListAdoptRoutes::firewall_terms(std::string_view router_id) {
  return d_.routers.with_router(router_id, [&](junos::MX204& client, const store::Router&) {
    auto terms = junos::get_firewall_terms(client);
    if (!terms) return http::error(http::Status::bad_gateway, terms.error());
    base::Json out = base::Json::array();
    for (const auto& t : *terms) out.push_back(junos::to_json(t));
    return http::json(out);
  });
}

http::Response SharedListAdoptRoutes::convert_term(const http::Request& req) {
  SharedListConvertBody body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // The defaults are filled in before the lookup below, which compares the family exactly; an
  // empty one would be compared as an empty text.
  if (body.family.empty()) body.family = "inet";
  if (body.field.empty()) body.field = "source-address";
  // No window of our own beyond the router's: minutes it cannot take are refused before any contact.
  const auto minutes = router_push_minutes(body.minutes);
  if (!minutes) return http::bad_request(minutes.error());
  if (auto valid = validate_shared_list_name(body.name); !valid) return http::bad_request(valid.error());
  // A dry run may use a name that is already taken, as it stores nothing and pushes nothing.
  if (!body.dry_run && d_.store.get(body.name))
    return http::error(http::Status::conflict,
                       fmt::format("shared list {} already exists — import/convert needs a fresh name", body.name));

  std::vector<std::string> commands;
  std::vector<std::string> prefixes;
  std::string router_name;
  // Carries the outcome of the guarded commit out of the callback. It is still empty afterwards if
  // the push reported none, which is handled below as not confirmed.
  std::optional<routers::AutoConfirmOutcome> kept;
  auto answer = d_.routers.with_router(body.router_id, [&](junos::MX204& client, const store::Router& router) {
    router_name = router.name;
    auto terms = junos::get_firewall_terms(client);
    if (!terms) return http::error(http::Status::bad_gateway, terms.error());
    // A term is identified by all three parts together. Filter and term names can recur under
    // another family, so matching on fewer could rewrite the wrong term.
    auto term = std::ranges::find_if(*terms, [&](const junos::FirewallFilterTerm& t) {
      return t.family == body.family && t.filter == body.filter && t.term == body.term;
    });
    if (term == terms->end())
      return http::error(http::Status::not_found, fmt::format("term {}/{} (family {}) not found or has no address content",
                                                              body.filter, body.term, body.family));
    // A term without the requested field is not an error at this point: it yields an empty address
    // list, which goes on to the command builder.
    const auto field = term->addresses.find(body.field);
    const std::vector<std::string> addresses = field == term->addresses.end() ? std::vector<std::string>{} : field->second;
    auto lines = junos::convert_term_addresses_commands(*term, body.field, body.name, addresses);
    if (!lines) return http::bad_request(lines.error());
    commands = std::move(*lines);
    // The commands use the addresses as the router reported them; the normalized copy is for the
    // stored list. Normalizing comes before the push, so an address that does not parse ends the
    // request while the router is still unchanged.
    auto normalized = normalize_prefixes(addresses);
    if (!normalized)
      return http::error(http::Status::bad_request,
                         fmt::format("term has an unparseable address: {}", normalized.error().message()));
    prefixes = std::move(*normalized);
    // The preview leaves here with status ok, the same status as a completed push. That is why the
    // test after the callback looks at dry_run as well as at the status.
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", commands}, {"prefixes", prefixes}});

    // The list and the rewrite in one commit, so the filter never refers to
    // a missing or half-filled list.
    auto pushed = d_.routers.changes().push_and_probe(client, router.id, commands, *minutes);
    // A failed push answers with the router's output and the commands that were sent, so the
    // caller can see which configuration was refused. No list has been stored at this point.
    if (!pushed.reply.ok())
      return http::json(http::Status::bad_gateway, base::Json{{"error", pushed.reply.error->message()},
                                                              {"output", pushed.reply.output},
                                                              {"commands", commands}});
    kept = std::move(pushed.kept);
    return http::json(base::Json::object());
  });
  // Past this line a real push was accepted by the router, but it is not yet known to be
  // confirmed.
  if (answer.status != http::Status::ok || body.dry_run) return answer;

  // An unconfirmed commit is rolled back by the router, and the prefix list goes with it. Storing
  // the shared list now would record as synced something about to vanish. The reason is picked in
  // order: no outcome at all, then the probe's error, then its message.
  if (!kept || !kept->confirmed) {
    const std::string why = !kept ? "no probe ran" : kept->error ? kept->error->message() : kept->message;
    return http::error(http::Status::bad_gateway,
                       fmt::format("rewrite applied but not confirmed: {} (will auto-rollback; shared list not created)",
                                   why));
  }
  const auto now = base::now();
  SharedList list{.name = body.name,
                  .description = body.description,
                  .prefixes = std::move(prefixes),
                  .router_ids = body.attach_all ? std::vector<std::string>{} : std::vector<std::string>{body.router_id},
                  .source = fmt::format("converted from {} firewall {}/{} ({})", router_name, body.filter, body.term,
                                        body.field),
                  .created_at = now};
  // The confirmed commit held both the list under body.name and the rewritten term, so the source
  // router needs no further check to count as synced.
  list.router_status[body.router_id] = {.status = "synced", .checked_at = now};
  d_.store.put(list);
  ctx_.changed();
  // With attach_all the other onboarded routers do not have the list yet; this asks for the push
  // that brings it to them.
  d_.schedule.schedule("list", body.name);
  return http::json(base::Json{{"status", "converted"},
                               {"commands", commands},
                               {"list", d_.lists.view(list)},
                               {"note", "term now references the prefix-list; the shared list is centrally managed from here on"}});
}

// The handlers capture `this` and run on the router pool, because each waits on SSH. The view of
// the terms is registered without the write guard as it changes nothing. Import carries the guard
// although it only reads its source router: the push it schedules can change others.
void SharedListAdoptRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  routes.add_guarded(Access::api, Verb::post, "/shared-lists-import", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.router_pool, [this](http::Request& req) { return import_list(req); }), slow);
  routes.add(Access::api, Verb::get, "/routers/:id/firewall-terms",
             d_.routers.on_router_pool(ctx_.router_pool,
                                       [this](http::Request& req) { return firewall_terms(req.param("id")); }),
             slow);
  routes.add_guarded(Access::api, Verb::post, "/shared-lists-convert-filter", std::string(kRouterWriteGuard),
                     router_write_guard(d_.write_keys),
                     http::on_pool(ctx_.router_pool, [this](http::Request& req) { return convert_term(req); }), slow);
}

}  // namespace cvbgp::api

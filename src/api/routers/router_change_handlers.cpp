// The free command, guarded changes (commit confirmed, confirm, rollback,
// interface addresses) and the configuration archive routes.
#include <charconv>

#include <fmt/format.h>

#include "api/auth/session_user.hpp"
#include "api/routers/router_change_inputs.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"
#include "junos/commit.hpp"
#include "junos/config_diff.hpp"
#include "junos/quoting.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

// Registers the routes for free commands, guarded changes and the configuration archive. Handlers
// that reach a router check their input first and then work inside with_router(), on the router
// pool. Commit-confirmed and interface address changes go through the shared change runner, while
// confirm and rollback act on the client directly and take the router's change lock themselves.
// Configuration text is archived before a commit-confirmed change, after a confirm and on request.
// The archive routes run on the general pool and read only stored versions.
constexpr std::int64_t kChangeMaxMinutes = 65535;
// Junos keeps up to 50 configurations, numbered from 0, the active one, to 49.
constexpr int kChangeMaxRollback = 49;

struct RouterCommandRequest {
  std::string command;
};
struct CommitConfirmedRequest {
  std::vector<std::string> commands;
  std::int64_t minutes = 0;
  std::string comment;
};
struct RollbackRequest {
  std::int64_t rollback_id = 0;
};
struct InterfaceIpRequest {
  std::string interface;
  std::string ip;
  std::int64_t minutes = 0;
};

base::Result<void> decode_json(const base::Json& j, RouterCommandRequest& r) {
  return base::ObjectReader(j).required("command", r.command).finish();
}
base::Result<void> decode_json(const base::Json& j, CommitConfirmedRequest& r) {
  // An empty list binds (the commit then says "no commands to apply"); a missing or null one does not.
  std::optional<std::vector<std::string>> commands;
  // Decoding into an optional keeps "no list sent" apart from "an empty list", which a plain
  // vector could not tell.
  auto bound = base::ObjectReader(j).field("commands", commands).field("minutes", r.minutes).field("comment", r.comment).finish();
  if (!bound) return bound;
  if (!commands) return std::unexpected(base::ObjectReader::required_error("commands"));
  r.commands = std::move(*commands);
  return {};
}
// rollback_id is optional, so a body of {} also means rollback 0.
base::Result<void> decode_json(const base::Json& j, RollbackRequest& r) {
  return base::ObjectReader(j).field("rollback_id", r.rollback_id).finish();
}
base::Result<void> decode_json(const base::Json& j, InterfaceIpRequest& r) {
  return base::ObjectReader(j)
      .required("interface", r.interface)
      .required("ip", r.ip)
      .field("minutes", r.minutes)
      .finish();
}

}  // namespace

// A decimal query value; text that is not a number reads as 0.
std::int64_t router_query_int(const http::Request& req, std::string_view name, std::string_view fallback) {
  auto text = req.query(name).value_or(std::string(fallback));
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be the number: "5" gives 5, while "5m", " 5" and a value too large for
  // 64 bits give 0. The fallback applies only when the parameter is missing, not when it is
  // malformed.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// Zero passes; commit-confirmed turns it into the default. The upper bound also lets callers cast
// the value to int without loss.
base::Result<void> check_confirm_minutes(std::int64_t minutes) {
  if (minutes < 0 || minutes > kChangeMaxMinutes)
    return base::fail("invalid minutes {}: must be 0..{}", minutes, kChangeMaxMinutes);
  return {};
}

// Empty when no session user is attached to the request; the archive entry is then saved with an
// empty user.
std::string router_principal_name(const http::Request& req) {
  const auto* user = req.value<SessionUser>(std::string(kUserKey));
  return user ? user->username : std::string();
}

namespace {

base::Result<void> check_change_rollback(std::int64_t id) {
  if (id < 0 || id > kChangeMaxRollback) return base::fail("invalid rollback id {}: must be 0..{}", id, kChangeMaxRollback);
  return {};
}

// Call only with a reply that is not ok(), since the error is dereferenced without a test. The
// output is kept in the answer because the router's own message is often in it.
http::Response change_failed(const junos::Reply& reply) {
  return http::json(http::Status::bad_gateway, base::Json{{"error", reply.error->message()}, {"output", reply.output}});
}

// The command of an interface address line, or the check's error.
base::Result<std::string> interface_ip_line(std::string_view verb, std::string_view interface, std::string_view ip) {
  if (auto ok = junos::check_interface(interface); !ok) return std::unexpected(ok.error());
  if (auto ok = junos::check_interface_address(ip); !ok) return std::unexpected(ok.error());
  std::string_view family = ip.find(':') != std::string_view::npos ? "inet6" : "inet";
  return fmt::format("{} interfaces {} family {} address {}", verb, interface, family, ip);
}

}  // namespace

// The registration lambdas capture by reference and are used only during this call. The handlers
// capture `this` and copies of the helpers, so the object has to outlive the table.
void RouterRoutes::add_change_routes(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto guarded = [&](Verb verb, std::string_view path, base::WorkerPool& pool, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(write_keys_),
                       on_router_pool(pool, std::move(h)), slow);
  };
  // Same as `guarded` but without the write guard; only the list of stored versions uses it.
  auto open = [&](Verb verb, std::string_view path, base::WorkerPool& pool, std::function<http::Response(http::Request&)> h) {
    routes.add(api::Access::api, verb, path, on_router_pool(pool, std::move(h)), slow);
  };
  auto archive_save = [this](const store::Router& r, std::string_view text, std::string_view source,
                             std::string_view user, std::string_view comment) -> base::Result<junos::ConfigVersion> {
    // Running without an archive is an ordinary error here, not a crash. The change routes log it
    // and go on, the manual backup reports it.
    if (!d_.configs) return base::fail("no configuration archive");
    return d_.configs->save_config(r.id, text, source, user, comment);
  };

  guarded(Verb::post, "/routers/:id/command", ctx_.router_pool, [this](http::Request& req) {
    RouterCommandRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    // Checked before with_router(), so a refused command never reaches the router.
    if (auto ok = junos::check_line(body.command); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto reply = client.run_command(body.command);
      if (!reply.ok()) return change_failed(reply);
      return http::json(base::Json{{"command", body.command}, {"output", reply.output}});
    });
  });

  guarded(Verb::post, "/routers/:id/commit-confirmed", ctx_.router_pool, [this, archive_save](http::Request& req) {
    CommitConfirmedRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    // All statements are checked before anything is sent, so one bad line refuses the whole
    // request and no part of it is applied.
    for (const auto& line : body.commands)
      if (auto ok = junos::check_config_statement(line); !ok) return http::bad_request(ok.error());
    if (auto ok = check_confirm_minutes(body.minutes); !ok) return http::bad_request(ok.error());
    // Zero, also the value when the field is left out, means the default. The chosen number is
    // used for the commit and repeated in the answer.
    const int minutes = body.minutes == 0 ? junos::kDefaultConfirmMinutes : static_cast<int>(body.minutes);
    const std::string user = router_principal_name(req);
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      // Must come before apply(), as the running text is replaced by it. The archive is best
      // effort: if the read fails or comes back empty the step is skipped, and a failed save is
      // only logged, so the change goes ahead either way.
      if (auto before = junos::get_config_set(client); before && !before->empty()) {
        if (auto saved = archive_save(r, *before, "pre-change", user, body.comment); !saved)
          log::warn("Failed to archive pre-change config", {{"router", r.name}, {"error", saved.error()}});
      }
      // The last argument turns auto-confirm off: the change rolls back by itself unless the
      // confirm-commit route is called in time.
      auto done = d_.changes.apply(r.id, client, body.commands, minutes, false);
      if (!done.reply.ok()) return change_failed(done.reply);
      log::info("Commit confirmed applied",
                {{"router", r.name}, {"commands", static_cast<std::int64_t>(body.commands.size())}, {"confirm_minutes", minutes}});
      return http::json(base::Json{
          {"status", "committed"},
          {"output", done.reply.output},
          {"confirm_minutes", minutes},
          {"message",
           fmt::format("Changes applied with {} minute auto-rollback. Confirm within {} minutes.", minutes, minutes)}});
    });
  });

  guarded(Verb::post, "/routers/:id/confirm-commit", ctx_.router_pool, [this, archive_save](http::Request& req) {
    const std::string user = router_principal_name(req);
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      auto change_lock = d_.changes.lock_for(r.id);
      // The confirm does not pass through apply(), so the lock is taken here. It is held until the
      // new configuration is read and archived, so no other change under this lock can slip in
      // between and end up in the saved version.
      std::lock_guard held(*change_lock);
      auto reply = junos::confirm_commit(client);
      if (!reply.ok()) return change_failed(reply);
      // By now the commit is confirmed and cannot be refused any more, so a failed read or save
      // does not change the answer.
      if (auto after = junos::get_config_set(client); after && !after->empty()) {
        if (auto saved = archive_save(r, *after, "post-change", user, "Confirmed commit"); !saved)
          log::warn("Failed to archive post-change config", {{"router", r.name}, {"error", saved.error()}});
      }
      return http::json(base::Json{{"status", "confirmed"}, {"output", reply.output}});
    });
  });

  guarded(Verb::post, "/routers/:id/rollback", ctx_.router_pool, [this](http::Request& req) {
    RollbackRequest body;
    // No body means rollback 0; a body that does not decode is refused, never read as 0.
    if (!base::trim_space(req.body()).empty())
      if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    // Keeps the id within 0 to 49, so the cast to int below loses nothing.
    if (auto ok = check_change_rollback(body.rollback_id); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      auto change_lock = d_.changes.lock_for(r.id);
      // A rollback replaces the configuration as a whole, so it must not run while another change
      // on the same router is being applied or confirmed.
      std::lock_guard held(*change_lock);
      auto reply = junos::rollback_config(client, static_cast<int>(body.rollback_id));
      if (!reply.ok()) return change_failed(reply);
      return http::json(
          base::Json{{"status", "rolled_back"}, {"rollback_id", body.rollback_id}, {"output", reply.output}});
    });
  });

  guarded(Verb::get, "/routers/:id/rollback-compare", ctx_.router_pool, [this](http::Request& req) {
    // Without an id the comparison is with rollback 1, the configuration before the active one.
    const auto id = router_query_int(req, "id", "1");
    if (auto ok = check_change_rollback(id); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      auto reply = junos::show_rollback_compare(client, static_cast<int>(id));
      if (!reply.ok()) return http::error(http::Status::bad_gateway, *reply.error);
      return http::json(base::Json{{"rollback_id", id}, {"diff", reply.output}});
    });
  });

  // Shared by the set and delete routes, which differ only in the verb and in where their values
  // come from. Address and minutes are checked before the router is contacted, and the single line
  // then goes through apply() without auto-confirm.
  auto interface_change = [this](http::Request& req, std::string_view verb, const std::string& interface,
                                 const std::string& ip, std::int64_t minutes) {
    auto line = interface_ip_line(verb, interface, ip);
    if (!line) return http::bad_request(line.error());
    if (auto ok = check_confirm_minutes(minutes); !ok) return http::bad_request(ok.error());
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      auto done = d_.changes.apply(r.id, client, {*line}, static_cast<int>(minutes), false);
      if (!done.reply.ok()) return change_failed(done.reply);
      return http::json(base::Json{{"status", "applied"}, {"output", done.reply.output}});
    });
  };
  guarded(Verb::post, "/routers/:id/interface-ip", ctx_.router_pool, [interface_change](http::Request& req) {
    InterfaceIpRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    return interface_change(req, "set", body.interface, body.ip, body.minutes);
  });
  // Takes its values from the query string instead of a body, with 5 minutes when none are given.
  guarded(Verb::delete_, "/routers/:id/interface-ip", ctx_.router_pool, [interface_change](http::Request& req) {
    auto interface = req.query("interface").value_or("");
    auto ip = req.query("ip").value_or("");
    if (interface.empty() || ip.empty())
      return http::error(http::Status::bad_request, "interface and ip query params required");
    return interface_change(req, "delete", interface, ip, router_query_int(req, "minutes", "5"));
  });

  guarded(Verb::post, "/routers/:id/config-backup", ctx_.router_pool, [this, archive_save](http::Request& req) {
    const std::string user = router_principal_name(req);
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      // Here the archive is the purpose of the call, so unlike in the change routes each failure
      // is answered: 502 when the router cannot be read, 500 when the text cannot be saved.
      auto text = junos::get_config_set(client);
      if (!text) return http::error(http::Status::bad_gateway, text.error());
      auto saved = archive_save(r, *text, "manual", user, "Manual backup");
      if (!saved) return http::error(http::Status::internal_server_error, saved.error());
      return http::json(base::Json{{"status", "backed_up"}, {"version", junos::to_json(*saved)}});
    });
  });

  // The archive: no router lookup, no SSH.
  open(Verb::get, "/routers/:id/config-versions", ctx_.pool, [this](http::Request& req) {
    base::Json list = base::Json::array();
    // Without an archive the answer is an empty list, not an error.
    if (d_.configs)
      for (const auto& v : d_.configs->list_versions(req.param("id"))) list.push_back(junos::to_json(v));
    return http::json(list);
  });
  guarded(Verb::get, "/routers/:id/config-versions/:vid", ctx_.pool, [this](http::Request& req) {
    const auto id = req.param("id");
    const auto vid = req.param("vid");
    // The id from the path is passed to get_config() only if it equals one in this router's own
    // list, so an unknown id or one of another router ends in 404.
    bool listed = false;
    if (d_.configs)
      for (const auto& v : d_.configs->list_versions(id)) listed = listed || v.id == vid;
    if (!listed) return http::error(http::Status::not_found, "version not found");
    auto text = d_.configs->get_config(id, vid);
    if (!text) return http::error(http::Status::not_found, text.error());
    return http::json(base::Json{{"config", *text}});
  });
  guarded(Verb::get, "/routers/:id/config-diff", ctx_.pool, [this](http::Request& req) {
    auto old_id = req.query("old").value_or("");
    auto new_id = req.query("new").value_or("");
    if (old_id.empty() || new_id.empty())
      return http::error(http::Status::bad_request, "old and new version IDs required");
    // Without an archive no version exists, so the answer is the one for an unknown old version.
    if (!d_.configs) return http::error(http::Status::not_found, "old version: version not found");
    const auto id = req.param("id");
    // The old version is looked up first; when both are unknown the error names the old one.
    auto old_text = d_.configs->get_config(id, old_id);
    if (!old_text) return http::error(http::Status::not_found, "old version: " + old_text.error().message());
    auto new_text = d_.configs->get_config(id, new_id);
    if (!new_text) return http::error(http::Status::not_found, "new version: " + new_text.error().message());
    // Stays null until the first line arrives, so two versions without differences give "diff":
    // null and not [].
    base::Json diff = nullptr;
    for (const auto& line : junos::diff_configs(*old_text, *new_text)) {
      if (diff.is_null()) diff = base::Json::array();
      diff.push_back(junos::to_json(line));
    }
    return http::json(base::Json{{"diff", diff}, {"old_id", old_id}, {"new_id", new_id}});
  });
}

}  // namespace cvbgp::api

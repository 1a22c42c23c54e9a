// The BGP sync of a router: plan (live configuration against the intent's),
// its preview, and its apply with commit confirmed and the probe that keeps it.
#include <algorithm>
#include <expected>
#include <memory>

#include <fmt/format.h>

#include "api/routers/router_live_text.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "junos/commit.hpp"
#include "routerbgp/apply_commands.hpp"
#include "routerbgp/desired.hpp"
#include "routerbgp/differences.hpp"
#include "routerbgp/live_config.hpp"
#include "routerbgp/preview.hpp"

namespace cvbgp::api {

namespace {

// Plans and applies the BGP intent of one router. Both entry points first load and validate the
// stored intent, so a missing or invalid one is answered before with_router() is called. Inside it
// they read the live trees, diff them against the generated configuration and build a plan.
// Preview answers with a summary of that plan; apply sends its lines through the shared change
// runner. The plan holds its commands in two forms, and answers carry only the masked one. It also
// keeps the retired set it was built from, which leaves the store only after a confirmed change.
struct SyncPlan {
  routerbgp::Differences differences;
  std::vector<std::string> lines;  // what the router gets
  std::vector<std::string> shown;  // the same with keys masked, for answers and logs
  std::optional<routerbgp::RetiredSet> retired;  // the retired set the plan read
};

// An empty list becomes JSON null, not []. The list is taken by value, so sorting it leaves the
// caller's copy alone.
base::Json sync_strings_or_null(std::vector<std::string> v, bool sort = false) {
  if (v.empty()) return nullptr;
  if (sort) std::ranges::sort(v);
  return base::Json(std::move(v));
}

// Unlike the string lists, an empty map gives [] here. Iterating a std::map already yields the
// keys in sorted order.
base::Json sync_neighbor_keys(const std::map<std::string, routerbgp::LiveNeighbor>& m) {
  base::Json out = base::Json::array();
  for (const auto& [key, n] : m) out.push_back(key);
  return out;
}

// Warnings and commands keep the order they were produced in. The lists of object names are
// sorted, so their order in the answer does not depend on how the diff collected them.
base::Json sync_diff_summary(const SyncPlan& p) {
  const auto& d = p.differences;
  base::Json removals = base::Json::object();
  // Binding by value copies each entry, so the sort and the move below work on the copy and the
  // plan stays whole.
  for (auto [group, addresses] : d.remove_neighbors) {
    std::ranges::sort(addresses);
    removals[group] = std::move(addresses);
  }
  return base::Json{
      {"empty", d.empty()},
      {"warnings", sync_strings_or_null(d.warnings)},
      {"commands", sync_strings_or_null(p.shown)},
      {"add_neighbors", sync_neighbor_keys(d.add_neighbors)},
      {"modify_neighbors", sync_neighbor_keys(d.modify_neighbors)},
      {"remove_neighbors", std::move(removals)},
      {"add_prefix_lists", sync_strings_or_null(d.add_prefix_lists, true)},
      {"modify_prefix_lists", sync_strings_or_null(d.modify_prefix_lists, true)},
      {"remove_prefix_lists", sync_strings_or_null(d.remove_prefix_lists, true)},
      {"add_policies", sync_strings_or_null(d.add_policies, true)},
      {"modify_policies", sync_strings_or_null(d.modify_policies, true)},
      {"remove_policies", sync_strings_or_null(d.remove_policies, true)},
      {"add_as_paths", sync_strings_or_null(d.add_as_paths, true)},
      {"modify_as_paths", sync_strings_or_null(d.modify_as_paths, true)},
      {"remove_as_paths", sync_strings_or_null(d.remove_as_paths, true)},
      {"add_communities", sync_strings_or_null(d.add_communities, true)},
      {"add_discard_routes", sync_strings_or_null(d.add_static_discards, true)},
      {"remove_discard_routes", sync_strings_or_null(d.remove_static_discards, true)},
  };
}

// The stored intent, checked again: a state file may hold one that no longer passes.
std::expected<routerbgp::Intent, http::Response> sync_intent(const routers::RouterBGPStore& store,
                                                             std::string_view id) {
  // No stored intent answers 404, one that fails validation 400. Both callers pass the response on
  // as it is.
  auto intent = store.get(id);
  if (!intent) return std::unexpected(http::error(http::Status::not_found, "no BGP intent for this router"));
  if (auto ok = intent->validate(); !ok)
    return std::unexpected(
        http::error(http::Status::bad_request, fmt::format("intent invalid: {}", ok.error().message())));
  return *intent;
}

// Reads three configuration trees, parses them as "set" lines and diffs them against what the
// intent generates. A failed read comes back as a finished response. Nothing is written to the
// router here, which is why preview can share it with apply.
std::expected<SyncPlan, http::Response> sync_plan_on(junos::CommandRunner& router, const routerbgp::Intent& intent) {
  auto text = read_live_trees(router, {"protocols bgp", "policy-options", "routing-options"});
  if (!text) return std::unexpected(std::move(text.error()));
  auto live = routerbgp::parse_display_set(*text);
  SyncPlan p{.differences = routerbgp::diff(live, std::make_shared<const routerbgp::Desired>(routerbgp::generate(intent))),
             .retired = intent.retired};
  // Both command forms derive from the same differences, so what is shown describes the same
  // change as what is sent.
  p.lines = routerbgp::apply_differences(p.differences);
  p.shown = routerbgp::preview_commands(p.differences);
  return p;
}

// Closes the plan's connection once its commit went through, so the probe
// that follows under the change lock is the router's only session. The lines
// before it and a rejected commit keep it: the candidate is discarded on it.
class SyncCloseAfterCommit : public junos::CommandRunner {
 public:
  // The client is borrowed and must outlive the runner.
  explicit SyncCloseAfterCommit(junos::Client& client) : client_(client) {}
  junos::Reply run_command(std::string_view command) override {
    auto reply = client_.run_command(command);
    // The commit is recognised by a line that starts with "commit" after a line break, so it has
    // to follow other text in the same command. A command that consists of "commit" alone does not
    // match.
    const bool commit = command.find("\ncommit") != std::string_view::npos;
    // A delivered reply is not enough: the router can answer and still reject the commit, which
    // shows only in the output. Closing then would lose the session that holds the candidate.
    if (commit && reply.ok() && junos::commit_error(reply.output).empty()) client_.close();
    return reply;
  }
  junos::Reply run_script(std::string_view script) override { return client_.run_script(script); }

 private:
  junos::Client& client_;
};

}  // namespace

http::Response RouterSyncRoutes::sync_preview(std::string_view router_id) {
  auto intent = sync_intent(d_.intents, router_id);
  if (!intent) return std::move(intent.error());
  return d_.routers.with_router(router_id, [&](junos::MX204& client, const store::Router&) {
    auto plan = sync_plan_on(client, *intent);
    if (!plan) return std::move(plan.error());
    return http::json(sync_diff_summary(*plan));
  });
}

// Plans again on the live configuration instead of reusing an earlier preview, so the lines sent
// can differ from those previewed if the router or the intent changed in between.
http::Response RouterSyncRoutes::sync_apply(std::string_view router_id, SyncOptions options) {
  auto intent = sync_intent(d_.intents, router_id);
  if (!intent) return std::move(intent.error());
  return d_.routers.with_router(router_id, [&](junos::MX204& client, const store::Router& r) {
    auto plan = sync_plan_on(client, *intent);
    if (!plan) return std::move(plan.error());
    const auto& warnings = plan->differences.warnings;
    // Warnings are returned here too, since a plan can have something to report and still have no
    // line to send.
    if (plan->lines.empty())
      return http::json(base::Json{{"status", "clean"},
                                   {"warnings", sync_strings_or_null(warnings)},
                                   {"note", "router already matches intent"}});

    SyncCloseAfterCommit runner(client);
    auto done = d_.routers.changes().apply(r.id, runner, plan->lines, options.minutes, options.auto_confirm);
    // The answer lists the masked commands, not plan->lines, which hold the keys in clear. The log
    // entry below records only their count for the same reason.
    if (!done.reply.ok())
      return http::json(
          http::Status::bad_gateway,
          base::Json{{"error", done.reply.error->message()}, {"output", done.reply.output}, {"commands", plan->shown}});
    log::info("Router BGP sync applied (commit confirmed)",
              {{"router", r.id},
               {"commands", static_cast<std::int64_t>(plan->lines.size())},
               {"confirm_minutes", static_cast<std::int64_t>(options.minutes)},
               {"auto_confirm", options.auto_confirm}});

    // Only a kept change has deleted what the plan read: after a rollback the
    // router has those objects again, and the next apply must see them retired.
    // Entries retired while this apply ran were not in the plan and stay.
    if (done.kept && done.kept->confirmed) {
      d_.intents.remove_retired(r.id, plan->retired.value_or(routerbgp::RetiredSet{}));
      ctx_.changed();
    }

    base::Json answer{{"status", "applied"},
                      {"output", done.reply.output},
                      {"commands", plan->shown},
                      {"warnings", sync_strings_or_null(warnings)}};
    // Without auto-confirm the change is still pending at this point: the router rolls it back
    // after the given minutes unless the confirm-commit route is called. The retired entries stay
    // in the store meanwhile.
    if (!options.auto_confirm) {
      answer["auto_confirmed"] = false;
      answer["note"] = fmt::format(
          "commit confirmed {} — POST /api/routers/{}/confirm-commit to keep, or let it auto-rollback", options.minutes,
          r.id);
      return http::json(answer);
    }
    // Reached only with auto_confirm set; the dereference relies on apply() having filled kept in
    // that case.
    const auto& kept = *done.kept;
    answer["auto_confirmed"] = kept.confirmed;
    answer["detail"] = kept.message;
    // An unconfirmed change is still answered as "applied", because the commit itself went
    // through. The caller learns from auto_confirmed and the note that it is going to roll back.
    if (kept.error) answer["auto_confirm_error"] = kept.error->message();
    answer["note"] = kept.confirmed ? std::string("BGP intent applied and auto-confirmed (router stayed reachable)")
                                    : fmt::format(
                                          "auto-confirm did not keep the change: {} — confirm manually if the router "
                                          "is healthy, or let it roll back",
                                          kept.error ? kept.error->message() : kept.message);
    return http::json(answer);
  });
}

}  // namespace cvbgp::api

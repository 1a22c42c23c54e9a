/*
 * Binds the policy, validation, community, metrics and sync paths to member handlers and answers
 * the metrics and sync requests itself. add_to() fixes the worker pool of each route, and the
 * handler later runs there. Policy changes go through save_and_compile() before they answer. A
 * sync request is only handed to the ManualSync, whose outcome travels separately through
 * deps_.sync_report.
 */
#include "api/bgp_ops/policy_ops_routes.hpp"

#include "api/bgp_ops/manual_sync.hpp"
#include "bgp/metrics_summary.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api::bgp_ops {

PolicyOpsRoutes::PolicyOpsRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {
  // The callback holds its own copy of the report function instead of `this`, so a run that ends
  // late does not reach into a destroyed deps_.
  sync_ = std::make_shared<ManualSync>(deps_.syncer, ctx_.slow_pool,
                                       [report = deps_.sync_report](const base::Result<void>& outcome) {
                                         // Success carries an empty Json value; a failure carries
                                         // the error's message under "error".
                                         if (outcome)
                                           report("sync.complete", base::Json());
                                         else
                                           report("sync.error", base::Json{{"error", outcome.error().message()}});
                                       });
}

// sync_ is shared, so dropping this reference need not end the ManualSync; it is told to stop
// explicitly.
PolicyOpsRoutes::~PolicyOpsRoutes() { sync_->stop(); }

void PolicyOpsRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  auto add = [&](Verb verb, std::string_view path, http::Response (PolicyOpsRoutes::*handler)(http::Request&),
                 bool slow) {
    base::WorkerPool& on = slow ? ctx_.slow_pool : ctx_.pool;
    // `handler` is captured by value because the request arrives long after add_to() has returned.
    routes.add(Access::api, verb, path,
               http::on_pool(on, [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };
  constexpr bool quick = false, slow = true;

  add(Verb::get, "/policies", &PolicyOpsRoutes::handle_list_policies, quick);
  add(Verb::get, "/policies/types", &PolicyOpsRoutes::handle_policy_types, quick);
  add(Verb::get, "/policies/compile-status", &PolicyOpsRoutes::handle_policy_compile_status, quick);
  add(Verb::post, "/policies", &PolicyOpsRoutes::handle_create_policy, slow);
  add(Verb::put, "/policies/:id", &PolicyOpsRoutes::handle_update_policy, slow);
  add(Verb::delete_, "/policies/:id", &PolicyOpsRoutes::handle_delete_policy, slow);
  add(Verb::post, "/policies/:id/toggle", &PolicyOpsRoutes::handle_toggle_policy, slow);

  add(Verb::get, "/validate/rpki", &PolicyOpsRoutes::handle_validate_rpki, quick);
  add(Verb::get, "/validate/irr", &PolicyOpsRoutes::handle_validate_irr, slow);
  add(Verb::get, "/rpki/status", &PolicyOpsRoutes::handle_rpki_status, quick);

  add(Verb::get, "/communities", &PolicyOpsRoutes::handle_list_communities, quick);
  add(Verb::get, "/communities/groups", &PolicyOpsRoutes::handle_list_community_groups, quick);
  add(Verb::post, "/communities/groups", &PolicyOpsRoutes::handle_create_community_group, slow);
  add(Verb::delete_, "/communities/groups/:id", &PolicyOpsRoutes::handle_delete_community_group, slow);
  add(Verb::post, "/communities/groups/:id/entries", &PolicyOpsRoutes::handle_add_community_entry, slow);
  add(Verb::delete_, "/communities/groups/:id/entries/:entryId", &PolicyOpsRoutes::handle_remove_community_entry,
      slow);

  add(Verb::get, "/metrics", &PolicyOpsRoutes::handle_metrics, quick);
  add(Verb::post, "/sync", &PolicyOpsRoutes::handle_force_sync, quick);
}

// Callers change the policy engine first, since this takes no rule of its own. Neither step hands
// back a result, so the handler's answer cannot show a compile failure.
void PolicyOpsRoutes::save_and_compile() {
  ctx_.changed();
  deps_.apply_policies();
}

http::Response PolicyOpsRoutes::handle_metrics(http::Request& req) {
  auto neighbors = deps_.bgp.list_neighbors(req.context());
  // A failed listing answers 500, so it cannot be mistaken for a summary of zero neighbours.
  if (!neighbors) return http::error(http::Status::internal_server_error, neighbors.error());
  return http::json(base::Json(bgp::summarize_neighbors(*neighbors)));
}

http::Response PolicyOpsRoutes::handle_force_sync(http::Request&) {
  // The answer confirms the request only; whether the sync worked is told by the report set up in
  // the constructor.
  sync_->request();
  return http::json(base::Json{{"status", "sync requested"}});
}

}  // namespace cvbgp::api::bgp_ops

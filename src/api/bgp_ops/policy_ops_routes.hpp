// The policy-rule routes and their compile status, origin validation, the two
// community catalogues, the neighbour summary and the manual legacy sync, all
// below /api.
//
// Reads run on the quick pool. Changes rewrite the state file (and policy
// changes run the compiler), and the IRR check waits on the explorer service:
// those run on the slow pool.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "base/json.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class CommunityStore;
class CorvaneCommunities;
class PolicyEngine;
class RPKIValidator;
class IRRValidator;
}  // namespace cvbgp::policy
namespace cvbgp::tavrin {
class Syncer;
}

namespace cvbgp::api::bgp_ops {

class ManualSync;

class PolicyOpsRoutes {
 public:
  // The references are set by the central start-up after the routes and
  // before the listener, and read without a lock afterwards.
  struct Deps {
    bgp::Server& bgp;
    const policy::CorvaneCommunities& communities;  // the fixed catalogue
    policy::CommunityStore& community_store;        // the operators' groups
    policy::PolicyEngine& policy_engine;
    const std::shared_ptr<policy::RPKIValidator>& rpki;  // null: no validator
    const std::shared_ptr<policy::IRRValidator>& irr;    // null: no IRR checks
    const bool& rpki_enforce;
    std::shared_ptr<tavrin::Syncer> syncer;  // the manual sync's; null: a sync runs nothing
    // Hands the policy-rule catalogue to the BGP server.
    std::function<void()> apply_policies;
    // The manual sync's report; a run may end after the admin server is gone,
    // so this one must check that it still lives.
    std::function<void(std::string type, base::Json data)> sync_report;
  };
  PolicyOpsRoutes(const AreaContext& ctx, Deps deps);
  ~PolicyOpsRoutes();
  PolicyOpsRoutes(const PolicyOpsRoutes&) = delete;
  PolicyOpsRoutes& operator=(const PolicyOpsRoutes&) = delete;

  // Registers the routes in the API group; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  // policy_rule_handlers.cpp
  http::Response handle_list_policies(http::Request& req);
  http::Response handle_policy_types(http::Request& req);
  http::Response handle_create_policy(http::Request& req);
  http::Response handle_update_policy(http::Request& req);
  http::Response handle_delete_policy(http::Request& req);
  http::Response handle_toggle_policy(http::Request& req);
  http::Response handle_policy_compile_status(http::Request& req);
  // validation_handlers.cpp
  http::Response handle_validate_rpki(http::Request& req);
  http::Response handle_validate_irr(http::Request& req);
  http::Response handle_rpki_status(http::Request& req);
  // community_handlers.cpp
  http::Response handle_list_communities(http::Request& req);
  http::Response handle_list_community_groups(http::Request& req);
  http::Response handle_create_community_group(http::Request& req);
  http::Response handle_delete_community_group(http::Request& req);
  http::Response handle_add_community_entry(http::Request& req);
  http::Response handle_remove_community_entry(http::Request& req);
  // policy_ops_routes.cpp
  http::Response handle_metrics(http::Request& req);
  http::Response handle_force_sync(http::Request& req);

  // Stores the change in the state file, then compiles the catalogue.
  void save_and_compile();

  const AreaContext& ctx_;
  Deps deps_;
  std::shared_ptr<ManualSync> sync_;
};

}  // namespace cvbgp::api::bgp_ops

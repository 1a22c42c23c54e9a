// The policy-rule routes and their compile status, origin validation, the two
// community catalogues, the neighbour summary and the manual legacy sync, all
// below /api.
//
// Reads run on the quick pool. Changes rewrite the state file (and policy
// changes run the compiler), and the IRR check waits on the explorer service:
// those run on the slow pool.
#pragma once

#include <memory>

#include "api/route_table.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {
class Server;
}

namespace cvbgp::api::bgp_ops {

class ManualSync;

class PolicyOpsRoutes {
 public:
  // `server` owns these routes and outlives them.
  explicit PolicyOpsRoutes(Server& server);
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

  Server& server_;
  std::shared_ptr<ManualSync> sync_;
};

}  // namespace cvbgp::api::bgp_ops

// The central stores of the admin server, each with its section of the state
// file (register_state_sections). The server makes them once, seeded, before
// the state load; areas are given the ones they use through their Deps.
//
// A store's own lock is taken after the state file's save lock, never before.
#pragma once

#include <memory>

#include "api/adoption/adoption_store.hpp"
#include "api/auth/deployer_key_store.hpp"
#include "api/auth/session_revocations.hpp"
#include "api/customers/customer_store.hpp"
#include "api/shared_objects/shared_filter_store.hpp"
#include "api/shared_objects/shared_list_store.hpp"
#include "api/shared_objects/shared_sync_queue.hpp"
#include "fleet/fabric_table.hpp"
#include "api/template_library/bgp_template_store.hpp"
#include "api/template_library/template_store.hpp"
#include "api/waves/wave_ipam.hpp"
#include "api/waves/wave_store.hpp"
#include "base/clock.hpp"
#include "bgp/static_route_manager.hpp"
#include "deploy/engine.hpp"
#include "junos/config_store.hpp"
#include "policy/community_store.hpp"
#include "policy/corvane_communities.hpp"
#include "policy/policy_engine.hpp"
#include "routers/router_bgp_store.hpp"
#include "routers/router_store.hpp"
#include "store/state_file.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

struct Paths;

struct Stores {
  // Seeds the community groups and the policy rules; `clock` is the adoption tokens', the deployer keys' and the background sync's.
  Stores(const std::shared_ptr<bgp::Server>& bgp_server, const Paths& paths, base::Clock& clock);
  Stores(const Stores&) = delete;
  Stores& operator=(const Stores&) = delete;

  const policy::CorvaneCommunities communities;  // the fixed catalogue; not saved
  policy::CommunityStore community_store;        // the operators' groups
  bgp::StaticRouteManager static_routes;         // filled by the state load only
  fleet::FabricTable fabrics;
  junos::ConfigStore configs;  // the routers' configuration archive, in its own directory
  policy::PolicyEngine policy_engine;
  TemplateStore deploy_templates;
  BGPTemplateStore bgp_templates;
  routers::RouterBGPStore router_bgp;  // the routers' BGP intents
  routers::RouterStore routers;        // the router inventory
  AdoptionStore adoptions;
  CustomerStore customers;  // the operator's customers, pushed to the edges
  SessionRevocations session_revocations;  // the sessions ended at logout
  WaveStore waves;                         // the backbone wave registry
  WaveIPAMStore wave_ipam;                 // the wave address pools
  DeployerKeyStore deployer_keys;          // the field deployers' 24-hour keys
  SharedListStore shared_lists;            // the fleet-wide prefix lists
  SharedFilterStore shared_filters;        // the fleet-wide firewall filters
  SharedSyncQueue shared_sync;             // the background sync's settings and queue
  // Last, so that it goes first: its destructor waits for the runs, which
  // reach the stores above.
  deploy::Engine deploy_engine;
};

// Each store's section of the state file; `bgp_server` holds the edges.
// The file decides key order and load order; a store joins the file with
// one add() here.
void register_state_sections(store::StateFile& file, Stores& stores, bgp::Server& bgp_server);

}  // namespace cvbgp::api

// The routers area: the inventory routes, key generation, onboarding and
// key installation, and the router access every later router route uses.
//
// Router work (SSH, key generation) runs on the router pool, so a silent
// router never holds the threads of the BGP API; router routes answer within
// kRouterAnswerDeadline rather than the listener's write time-out.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/route_table.hpp"
#include "api/routers/guarded_change.hpp"
#include "api/routers/router_lanes.hpp"
#include "api/routers/router_bgp_store.hpp"
#include "api/routers/router_store.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "http/handler.hpp"
#include "http/response.hpp"
#include "junos/config_store.hpp"
#include "junos/health.hpp"
#include "junos/keys.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

inline constexpr std::chrono::minutes kRouterAnswerDeadline{15};

// A router record as answers show it: the SNMP community is write-only, only
// "snmp_community_set" tells whether one is stored.
base::Json router_answer(const store::Router& r);

class RouterRoutes {
 public:
  struct Deps {
    RouterStore& store;
    bgp::Server& bgp;
    std::string key_dir;
    base::WorkerPool& pool;         // quick reads
    base::WorkerPool& slow_pool;    // changes that save the state file
    base::WorkerPool& router_pool;  // SSH and key generation
    std::function<void()> save;     // the central state file; blocks
    RouterBGPStore* intents = nullptr;  // a deleted router's intent goes with it
    junos::ConfigStore* configs = nullptr;  // the configuration archive
  };

  explicit RouterRoutes(Deps deps) : d_(std::move(deps)) {}

  // Names of admin keys that may change routers; set before serving.
  void set_write_keys(std::vector<std::string> keys) { write_keys_ = std::move(keys); }
  const std::vector<std::string>& write_keys() const { return write_keys_; }

  void add_to(RouteTable& routes);

  // Commit confirmed under the router's change lock, and the probe that keeps it.
  GuardedChanges& changes() { return changes_; }

  // A route of one router (its `:id`) on `pool`; on the router pool it first
  // waits its turn in that router's queue (503 when none comes within the
  // answer deadline).
  http::Handler on_router_pool(base::WorkerPool& pool, std::function<http::Response(http::Request&)> job);
  RouterLanes& lanes() { return lanes_; }

  // What the router's BGP intent says of a prefix list's `advertise`; none
  // when the router has no intent or the intent no such list.
  using IntentAdvertise = std::function<std::optional<bool>(std::string_view router_id, std::string_view list)>;
  void set_intent_advertise(IntentAdvertise f) { intent_advertise_ = std::move(f); }
  // The request's flag, else the intent's list, else "CORV"/"CORV6".
  bool should_originate(std::string_view router_id, std::string_view list, std::optional<bool> flag) const;

  // The client of one router, not connected, with the stored record.
  struct Access {
    junos::MX204 client;
    RouterRecord record;
  };
  // "router not found", or "router has no SSH key — generate a key first".
  base::Result<Access> junos_client(std::string_view id) const;

  // Connects to the router, stores a host key learned on first contact, runs
  // `op` and closes, whatever happens. A router or key missing answers 400,
  // a failed connection 502; `op` answers the rest.
  http::Response with_router(std::string_view id,
                             const std::function<http::Response(junos::MX204&, const store::Router&)>& op) const;

  // The router's key pair: the stored one when its file exists (unless
  // `force`), else a new one stored on the record. Blocking.
  struct Keygen {
    junos::RouterKeyPair pair;
    bool generated = false;
  };
  base::Result<Keygen> router_keygen(const store::Router& record, bool force) const;

  // A key login and health check; a reachable router is marked onboarded.
  // Fails only when there is no client to build. Blocking.
  struct Onboarding {
    junos::MX204Health health;
    RouterRecord record;  // as it now stands; null when it was deleted meanwhile
  };
  base::Result<Onboarding> onboard_router(std::string_view id) const;

  // Commit confirmed of prebuilt lines, then the probe that keeps them; the
  // error says what became of the change ("%v (output: %s)" for a refused
  // commit, "commit confirmed applied but ..." when it was not kept).
  base::Result<void> shared_list_push(std::string_view id, const std::vector<std::string>& commands, int minutes);

 private:
  http::Response handle_list(http::Request& req);
  http::Response handle_get(http::Request& req);
  http::Response handle_create(http::Request& req);
  http::Response handle_update(http::Request& req);
  http::Response handle_delete(http::Request& req);
  http::Response handle_keygen(http::Request& req);
  http::Response handle_onboard(http::Request& req);
  http::Response handle_install_key(http::Request& req);
  std::string new_router_id();
  void add_change_routes(RouteTable& routes);
  void add_view_routes(RouteTable& routes);
  void add_prefix_entry_routes(RouteTable& routes);
  void add_prefix_origin_routes(RouteTable& routes);
  void add_bridge_domain_routes(RouteTable& routes);
  void add_backbone_routes(RouteTable& routes);
  // Commit confirmed on `client`, closed once the router has answered, then the probe.
  GuardedOutcome push_and_probe(junos::MX204& client, std::string_view id, const std::vector<std::string>& commands,
                                int minutes);
  void remember_host_key(std::string_view id, const junos::Client& client) const;

  Deps d_;
  std::vector<std::string> write_keys_;
  GuardedChanges changes_{*this};
  RouterLanes lanes_;
  IntentAdvertise intent_advertise_;
};

}  // namespace cvbgp::api

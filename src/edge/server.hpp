// The edge-mode daemon: sessions to the central route reflector and the
// POP's routers, the customer peers the central instance provisions, the
// edge state file that carries them across restarts, and a status line.
//
// Locks: `save_mu_` or `filter_mu_` first, then `mu_`; `built_mu_` before
// the backbone checker's locks. Nobody holds `mu_`
// across a call of the BGP server, the file system or the network. A record
// in `customers_` or `prefixes_` is never changed: a change puts a new one in
// its place, so a snapshot taken under the read lock can be used after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "bgp/static_route.hpp"
#include "config/config.hpp"
#include "edge/backbone_health.hpp"
#include "edge/customer_peer.hpp"
#include "edge/edge_state.hpp"

namespace cvbgp::edge {

class BackboneChecker;

using CustomerPeerPtr = std::shared_ptr<const CustomerPeer>;
using StaticRoutePtr = std::shared_ptr<const bgp::StaticRoute>;

class Server {
 public:
  // `io` runs the status ticker; `workers` the BGP listing it makes.
  Server(config::Config cfg, std::shared_ptr<bgp::Server> bgp, boost::asio::any_io_executor io,
         base::WorkerPool& workers);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The context the edge's background work is bound to: the status line and
  // every backbone checker, also one the API starts later. Set before the
  // first of them starts.
  void set_root(const base::Context& root) { root_ = root; }

  // Makes the peer a neighbour and, for a "customer", installs its import
  // filter before its session may run. A failure leaves a new session down
  // and a running one untouched with its old filter.
  base::Result<void> provision_customer(const base::Context& ctx, const CustomerPeer& peer);

  // Rewrites the state file from the current lists; failures are logged only.
  void save_state();
  // Restores the lists from the state file and rebuilds the fabric import
  // filter from a restored configuration; called once at start.
  void load_state(const base::Context& ctx);

  // Snapshots.
  std::vector<CustomerPeerPtr> customers() const;
  std::vector<StaticRoutePtr> prefixes() const;
  std::optional<FabricConfig> fabric_config() const;
  // Replaces the saved peer of the same neighbour address, else appends. A
  // customer without prefixes is saved with the ones its id has in force.
  void store_customer(CustomerPeer peer);
  // Drops the first saved peer of that address; whether there was one.
  bool drop_customer(std::string_view neighbor_ip);
  // Replaces the stored route of the same id (an empty one too), else appends.
  void store_prefix(bgp::StaticRoute route);
  // Drops the first stored route of that id, if any.
  void drop_prefix(std::string_view id);

  const config::Config& config() const { return cfg_; }
  const std::shared_ptr<bgp::Server>& bgp() const { return bgp_; }

  // Fabric import filter and origin tagging (fabric_filter.cpp, origin_tagging.cpp).
  // Rebuilds the filter from `config` and the current backbone health; the
  // caller holds the filter lock (load_state does). Failures are logged.
  void apply_fabric_import_filter_locked(const FabricConfig& config);
  // Rebuilds from the stored configuration under the filter lock. Requests
  // queued behind a running rebuild collapse into one.
  void rebuild_fabric_import_filter();
  // A rebuild asked for now and run later by the returned job: skipped when
  // a rebuild that began after the request has run meanwhile.
  std::function<void()> fabric_rebuild_job();
  // Stores a configuration the central sent, hands the checker its targets,
  // rebuilds the filter and saves the state file.
  void receive_fabric_config(FabricConfig config);
  // Installs origin tagging of the local routers' routes; failures are logged.
  void apply_edge_origin_tagging(const base::Context& ctx);
  // The backbone checker the filter asks; null: every backbone is up.
  void set_backbone_health(std::shared_ptr<BackboneHealth> health);
  // Whether the last filter build gave the backbone at `backbone_ip` another
  // state than `up`; false for an address it did not ask about.
  bool filter_built_differs(std::string_view backbone_ip, bool up) const;

  // Backbone health checker (backbone_wiring.cpp).
  // Runs the checker of edge.mx204_snmp, else of the SSH host on port 161; a
  // host or port that cannot be used is logged and no checker runs. The
  // restored fabric configuration gives its first targets.
  void start_backbone_checker();
  // The running checker; null when the edge has none.
  std::shared_ptr<BackboneChecker> backbone_checker() const;
  // Makes `checker` the one the filter asks, its flips rebuilding the filter,
  // and polls it until it is replaced or the root context ends; the
  // previous checker's polling stops.
  void run_backbone_checker(std::shared_ptr<BackboneChecker> checker);

  // The clock of the status line's and the backbone checkers' periods; set
  // before either starts. It must outlive the server's executor.
  void set_clock(base::Clock& clock) { clock_ = &clock; }
  // "Edge status" every minute until `root` ends.
  void start_status_line(const base::Context& root);

 private:
  void run_fabric_rebuild(std::uint64_t ticket);
  void log_status(const base::Context& ctx);

  const config::Config cfg_;
  const std::shared_ptr<bgp::Server> bgp_;
  boost::asio::any_io_executor io_;
  base::WorkerPool& workers_;
  base::Clock* clock_ = &base::Clock::real();

  mutable std::shared_mutex mu_;
  std::vector<CustomerPeerPtr> customers_;  // at most one per neighbor_ip
  std::vector<StaticRoutePtr> prefixes_;
  std::optional<FabricConfig> fabric_config_;

  std::shared_ptr<BackboneHealth> backbone_;  // under mu_
  std::shared_ptr<BackboneChecker> checker_;   // under mu_; also in backbone_
  base::Context root_ = base::Context::background();  // set by set_root()
  std::optional<base::Context> checker_ctx_;   // under mu_: the current checker's polling

  std::mutex filter_mu_;  // one rebuild of the fabric import filter at a time
  std::uint64_t rebuilds_asked_ = 0;  // under filter_ticket_mu_
  std::uint64_t rebuilds_begun_ = 0;  // under filter_ticket_mu_
  std::mutex filter_ticket_mu_;
  // The state each backbone address was built with in the last filter build.
  // Asked and written in one step, so a result recorded meanwhile is either
  // in the build or seen to differ from it.
  mutable std::mutex built_mu_;
  std::map<std::string, bool, std::less<>> built_up_;  // under built_mu_
  std::mutex save_mu_;    // one save of the state file at a time
};

}  // namespace cvbgp::edge

/*
 * Keeps the edge's saved customer peers and static routes in memory and logs a periodic count of
 * them beside the BGP neighbours. Writers build a finished record first and hold the exclusive
 * lock only to find its slot and swap the pointer, while readers copy the pointers under the
 * shared lock. Calls to the BGP server are made before or after `mu_` is held, not under it. The
 * status ticker runs on `io_` but hands the blocking listing to the worker pool.
 */
#include "edge/server.hpp"

#include <algorithm>
#include <atomic>

#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::edge {

namespace {

constexpr std::chrono::seconds kStatusPeriod{60};

}  // namespace

Server::Server(config::Config cfg, std::shared_ptr<bgp::Server> bgp, boost::asio::any_io_executor io,
               base::WorkerPool& workers)
    : cfg_(std::move(cfg)), bgp_(std::move(bgp)), io_(std::move(io)), workers_(workers) {}

std::vector<CustomerPeerPtr> Server::customers() const {
  std::shared_lock lock(mu_);
  return customers_;
}

std::vector<StaticRoutePtr> Server::prefixes() const {
  std::shared_lock lock(mu_);
  return prefixes_;
}

std::optional<FabricConfig> Server::fabric_config() const {
  std::shared_lock lock(mu_);
  return fabric_config_;
}

void Server::store_customer(CustomerPeer peer) {
  // A customer re-posted without prefixes keeps the ones in force: saved
  // with them, a restart installs the filter the running edge has.
  if (peer.peer_type == bgp::kPeerCustomer && peer.auth_prefixes.empty()) {
    // This asks the BGP server, so it comes before `mu_` is taken. Only authorized entries are
    // copied back; a peer of another type keeps its empty list.
    for (const auto& p : bgp_->get_prefixes(peer.id))
      if (p.is_authorized) peer.auth_prefixes.push_back({.prefix = p.prefix, .max_length = p.max_length});
  }
  auto record = std::make_shared<const CustomerPeer>(std::move(peer));
  std::unique_lock lock(mu_);
  // The match is on the address, not the id: the same id posted with a new address adds a second
  // record, and the old one stays until it is dropped by its address.
  auto it = std::ranges::find_if(customers_, [&](const auto& c) { return c->neighbor_ip == record->neighbor_ip; });
  if (it == customers_.end())
    customers_.push_back(std::move(record));
  else
    *it = std::move(record);
}

bool Server::drop_customer(std::string_view neighbor_ip) {
  std::unique_lock lock(mu_);
  auto it = std::ranges::find_if(customers_, [&](const auto& c) { return c->neighbor_ip == neighbor_ip; });
  if (it == customers_.end()) return false;
  // Snapshots taken earlier share ownership of the record, so it lives on until the last of them
  // is gone.
  customers_.erase(it);
  return true;
}

void Server::store_prefix(bgp::StaticRoute route) {
  auto record = std::make_shared<const bgp::StaticRoute>(std::move(route));
  std::unique_lock lock(mu_);
  auto it = std::ranges::find_if(prefixes_, [&](const auto& r) { return r->id == record->id; });
  if (it == prefixes_.end())
    prefixes_.push_back(std::move(record));
  else
    *it = std::move(record);
}

void Server::drop_prefix(std::string_view id) {
  std::unique_lock lock(mu_);
  auto it = std::ranges::find_if(prefixes_, [&](const auto& r) { return r->id == id; });
  if (it != prefixes_.end()) prefixes_.erase(it);
}

void Server::start_status_line(const base::Context& root) {
  // One listing at a time: a slow speaker skips ticks instead of piling them up.
  auto busy = std::make_shared<std::atomic<bool>>(false);
  base::run_every(io_, root, {.interval = kStatusPeriod}, [this, root, busy] {
    // Test and set are one atomic step. The flag stays set while the job waits in the pool's queue
    // too, so at most one job is queued or running.
    if (busy->exchange(true)) return;
    workers_.post([this, root, busy] {
      // Clearing the flag in a destructor covers an exception from the listing as well; a flag
      // left set would silence every later tick.
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
      } done{*busy};
      log_status(root);
    });
  }, *clock_);
}

void Server::log_status(const base::Context& ctx) {
  std::size_t peers = 0, established = 0;
  // A failed listing still gives a line, with 0 peers and 0 established beside the true customer
  // count.
  if (auto neighbors = bgp_->list_neighbors(ctx)) {
    peers = neighbors->size();
    established = static_cast<std::size_t>(
        std::ranges::count_if(*neighbors, [](const bgp::Neighbor& n) { return n.status == "established"; }));
  }
  std::size_t saved = 0;
  {
    std::shared_lock lock(mu_);
    saved = customers_.size();
  }
  base::log::info("Edge status", {{"edge", cfg_.edge.short_name},
                                  {"peers", peers},
                                  {"established", established},
                                  {"customers", saved}});
}

}  // namespace cvbgp::edge

#include "edge/server.hpp"

#include <algorithm>
#include <atomic>

#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::edge {

namespace {

constexpr std::chrono::seconds kStatusPeriod{60};

// A ${NAME} the loader could not resolve is a placeholder, not a secret:
// taking it literally would guard the API with a text anyone can read.
std::string usable_central_secret(const std::string& configured) {
  bool unresolved = configured.size() > 3 && configured.starts_with("${") && configured.ends_with("}");
  if (!unresolved) return configured;
  base::log::warn("edge.central_secret refers to an unset environment variable; the edge API accepts no secret",
                  {{"reference", configured}});
  return {};
}

}  // namespace

Server::Server(config::Config cfg, std::shared_ptr<bgp::Server> bgp, boost::asio::any_io_executor io,
               base::WorkerPool& workers)
    : cfg_(std::move(cfg)), bgp_(std::move(bgp)), io_(std::move(io)), workers_(workers) {}

base::Result<void> Server::start(const base::Context& root) {
  const auto& e = cfg_.edge;
  root_ = root;
  base::log::info("Starting Edge RR", {{"name", e.name}, {"short", e.short_name}, {"location", e.location}});

  if (!e.central_rr.empty()) {
    base::log::info("Peering with Central RR", {{"central", e.central_rr}});
    if (auto r = bgp_->add_ibgp_neighbor(root, e.central_rr, "Central RR", "Central Route Reflector"); !r)
      base::log::error("Failed to peer with Central RR", {{"error", r.error()}});
  }
  for (const auto& mx : e.local_mx) {
    base::log::info("Peering with local MX", {{"ip", mx.ip}, {"name", mx.name}});
    if (auto r = bgp_->add_ibgp_neighbor(root, mx.ip, mx.name, mx.description); !r)
      base::log::error("Failed to peer with local MX", {{"error", r.error()}, {"ip", mx.ip}});
  }
  if (!e.local_mx.empty() && hooks.apply_origin_tagging) hooks.apply_origin_tagging(root);

  load_state(root);
  for (const auto& peer : customers()) {
    if (auto r = provision_customer(root, *peer); !r)
      base::log::error("Failed to restore customer peer",
                       {{"error", r.error()}, {"peer", peer->neighbor_ip}});
  }

  bool local_router_polled = !e.mx204_snmp.host.empty() || !e.mx204_ssh.host.empty();
  if (local_router_polled && hooks.start_backbone_checker) hooks.start_backbone_checker(root);
  central_secret_ = usable_central_secret(e.central_secret);
  if (hooks.start_api) hooks.start_api(root, e.api_listen, central_secret_);
  status_loop(root);
  return {};
}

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
  auto record = std::make_shared<const CustomerPeer>(std::move(peer));
  std::unique_lock lock(mu_);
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

void Server::status_loop(const base::Context& root) {
  // One listing at a time: a slow speaker skips ticks instead of piling them up.
  auto busy = std::make_shared<std::atomic<bool>>(false);
  base::run_every(io_, root, {.interval = kStatusPeriod}, [this, root, busy] {
    if (busy->exchange(true)) return;
    workers_.post([this, root, busy] {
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

// The neighbour operations of the server. Writers hold `mu_` across the
// speaker call, so the table and the speaker change together or not at all.
#include <chrono>

#include "base/ip.hpp"
#include "base/log.hpp"
#include "bgp/neighbor_settings.hpp"
#include "bgp/neighbor_status.hpp"
#include "bgp/server.hpp"
#include "speaker/peer_settings_check.hpp"

namespace cvbgp::bgp {

namespace {

// Whole seconds since the last establishment; 0 unless established now.
std::uint64_t uptime_seconds(const speaker::PeerInfo& peer, base::Time now) {
  // An established peer without a recorded time also gives 0; otherwise the subtraction would
  // count from the zero time.
  if (peer.state != speaker::PeerState::established || peer.last_established == base::zero_time()) return 0;
  auto up = std::chrono::duration_cast<std::chrono::seconds>(now - peer.last_established).count();
  // A wall clock set back can make the difference negative, and casting that to unsigned would
  // give a huge uptime. 90.7 seconds gives 90, -3 gives 0.
  return up > 0 ? static_cast<std::uint64_t>(up) : 0;
}

// False as well when either text does not parse as an address.
bool ibgp_same_family(std::string_view a, std::string_view b) {
  auto x = base::IpAddress::parse(a);
  auto y = base::IpAddress::parse(b);
  return x && y && x->family() == y->family();
}

// Adds up the received counters of all address families of the peer.
std::uint32_t prefixes_received(const speaker::PeerInfo& peer) {
  std::uint32_t sum = 0;  // wraps at 32 bits
  for (const auto& [family, counters] : peer.counters) sum += static_cast<std::uint32_t>(counters.received);
  return sum;
}

// Whether the change can move the neighbour into or out of what a policy
// rule names: a new neighbour, or another type or ASN.
bool names_change(const std::map<std::string, Neighbor, std::less<>>& peers, const Neighbor& next) {
  // Compares with the record still in the table, so it must run before that record is replaced.
  auto it = peers.find(next.neighbor_ip);
  return it == peers.end() || it->second.peer_type != next.peer_type || it->second.peer_asn != next.peer_asn;
}

}  // namespace

void Server::set_neighbors_changed(std::function<void()> callback) {
  std::lock_guard lock(hook_mu_);
  neighbors_changed_ = std::move(callback);
}

// Copies the callback under `hook_mu_` and runs it after the release, so a callback may itself
// call set_neighbors_changed. The callers in this file have also let go of `mu_` by then, which
// lets the callback use methods that lock it, such as list_neighbors.
void Server::notify_neighbors_changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(hook_mu_);
    callback = neighbors_changed_;
  }
  if (callback) callback();
}

base::Result<void> Server::add_neighbor(const base::Context& ctx, Neighbor neighbor) {
  base::Result<void> r;
  bool changed = false;
  {
    std::unique_lock lock(mu_);
    changed = names_change(peers_, neighbor);
    r = add_neighbor_locked(ctx, std::move(neighbor));
  }
  // Only a successful change of type or ASN, or a new address, is announced; a new description,
  // for example, is not.
  if (r && changed) notify_neighbors_changed();
  return r;
}

base::Result<void> Server::add_neighbor_locked(const base::Context& ctx, Neighbor neighbor) {
  // Adding an address that is already in the table acts as an update. The locked variant is called
  // because `mu_` is already held here and cannot be taken twice.
  if (peers_.contains(neighbor.neighbor_ip)) return update_neighbor_locked(ctx, std::move(neighbor));
  // The speaker goes first: if it refuses the peer, the function returns before the table is
  // touched.
  if (auto r = bgp_->add_peer(ctx, peer_settings(neighbor, cfg_)); !r)
    return base::fail(r.error().wrapf("adding peer {}", neighbor.neighbor_ip));
  log::info("Added neighbor", {{"peer", neighbor.neighbor_ip},
                               {"asn", neighbor.peer_asn},
                               {"type", neighbor.peer_type},
                               {"name", neighbor.name}});
  // The key is copied out first because the record that holds it is moved in the next statement.
  std::string key = neighbor.neighbor_ip;
  peers_.insert_or_assign(std::move(key), std::move(neighbor));
  return {};
}

// Tries the settings a neighbour would get without calling the speaker or changing the table. The
// normalised result is dropped; only its error matters.
base::Result<void> Server::check_neighbor(const Neighbor& neighbor) const {
  if (auto r = speaker::normalize_peer_settings(peer_settings(neighbor, cfg_)); !r) return base::fail(r.error());
  return {};
}

base::Result<void> Server::update_neighbor(const base::Context& ctx, Neighbor neighbor) {
  base::Result<void> r;
  bool changed = false;
  {
    std::unique_lock lock(mu_);
    changed = names_change(peers_, neighbor);
    r = update_neighbor_locked(ctx, std::move(neighbor));
  }
  if (r && changed) notify_neighbors_changed();
  return r;
}

base::Result<void> Server::update_neighbor_locked(const base::Context& ctx, Neighbor neighbor) {
  // Whether an inbound soft reset would be needed is not acted on.
  if (auto r = bgp_->update_peer(ctx, peer_settings(neighbor, cfg_)); !r)
    return base::fail(r.error().wrapf("updating peer {}", neighbor.neighbor_ip));
  log::info("Updated neighbor", {{"peer", neighbor.neighbor_ip}, {"asn", neighbor.peer_asn}});
  std::string key = neighbor.neighbor_ip;
  // Replaces the whole record, live values included, so the status is the caller's until
  // list_neighbors next refreshes it. An address the table lacked is inserted if the speaker
  // accepted the update.
  peers_.insert_or_assign(std::move(key), std::move(neighbor));
  return {};
}

base::Result<void> Server::remove_neighbor(const base::Context& ctx, std::string_view address) {
  base::Result<void> r;
  {
    std::unique_lock lock(mu_);
    r = remove_neighbor_locked(ctx, address);
  }
  // Any successful removal is announced, even if the table had no record for the address.
  if (r) notify_neighbors_changed();
  return r;
}

// The session's customer filter goes with it: a later session at the
// address, or under its id, starts from nothing authorised.
base::Result<void> Server::remove_neighbor_locked(const base::Context& ctx, std::string_view address) {
  if (auto r = bgp_->delete_peer(ctx, address); !r) return base::fail(r.error().wrapf("removing peer {}", address));
  std::string id;
  if (auto it = peers_.find(address); it != peers_.end()) {
    // The id is saved before the erase because the clean-up of its key below still needs it.
    id = std::move(it->second.id);
    peers_.erase(it);
  }
  // The session is already gone from speaker and table at this point, so a failure here is logged
  // and the removal still counts as done.
  if (auto r = drop_import_policy_locked(ctx, address); !r)
    log::warn("Import policy of a removed neighbor left", {{"peer", address}, {"error", r.error()}});
  forget_unused_key_locked(ctx, id);
  log::info("Removed neighbor", {{"peer", address}});
  return {};
}

base::Result<Neighbor> Server::get_neighbor(const base::Context&, std::string_view address) const {
  std::shared_lock lock(mu_);
  auto it = peers_.find(address);
  if (it == peers_.end()) return base::fail("neighbor {} not found", address);
  // Returns a copy made under the lock. Live values are not fetched here; they are as last stored.
  return it->second;
}

base::Result<std::vector<Neighbor>> Server::list_neighbors(const base::Context& ctx) {
  // Takes the exclusive lock although it is a query, because it writes live values into the
  // table's records.
  std::unique_lock lock(mu_);
  auto peers = bgp_->list_peers(ctx);
  if (!peers) return base::wrap(peers, "listing peers");
  // Views and pointers into `*peers`, which must therefore outlive this map and stay unchanged.
  std::map<std::string_view, const speaker::PeerInfo*> by_address;
  for (const auto& peer : *peers)
    if (!peer.settings.address.empty()) by_address.emplace(peer.settings.address, &peer);
  auto now = std::chrono::system_clock::now();
  std::vector<Neighbor> out;
  out.reserve(peers_.size());
  // The table decides what is listed: a speaker peer without a record is left out, and a record
  // without a speaker peer keeps its earlier values.
  for (auto& [address, neighbor] : peers_) {
    if (auto it = by_address.find(address); it != by_address.end()) {
      const auto& peer = *it->second;
      neighbor.status = session_status(peer.state);
      neighbor.prefixes_received = prefixes_received(peer);
      neighbor.uptime_seconds = uptime_seconds(peer, now);
    }
    out.push_back(neighbor);
  }
  return out;
}

// Builds an internal neighbour from the server's own ASN and router id, then takes the usual add
// path, so an existing record at the address is replaced.
base::Result<void> Server::add_ibgp_neighbor(const base::Context& ctx, std::string_view address,
                                             std::string_view name, std::string_view description) {
  Neighbor n;
  n.name = name;
  n.description = description;
  n.peer_asn = cfg_.asn;
  n.peer_type = kPeerInternal;
  n.neighbor_ip = address;
  // The router id is an IPv4 address: forced on an IPv6 session it would be
  // refused, so there the speaker picks the source address.
  n.local_ip = ibgp_same_family(address, cfg_.router_id) ? cfg_.router_id : std::string();
  n.is_enabled = true;
  n.is_rr_client = cfg_.rr_enabled;
  // families_of turns these into four families: unicast, then FlowSpec, each for IPv4 and IPv6.
  n.capabilities = {kCapabilityUnicast, kCapabilityFlowSpec};
  return add_neighbor(ctx, std::move(n));
}

}  // namespace cvbgp::bgp

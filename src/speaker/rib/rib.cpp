#include "speaker/rib/rib.hpp"

#include <condition_variable>

#include <boost/asio/post.hpp>

#include "speaker/rib/internal/rib_state.hpp"

namespace cvbgp::speaker::rib {
namespace asio = boost::asio;

namespace {
// Exported at the latest after this many destinations changed, so that a
// long burst of UPDATEs reaches the other peers before it ends.
constexpr std::size_t kFlushEvery = 20000;

std::size_t dirty_count(Rib::State& s) {
  std::size_t n = 0;
  for_each_family(s.loc, [&](std::size_t, auto& t) { n += t.dirty.size(); });
  return n;
}
}  // namespace

Rib::Rib(asio::io_context& io, RibConfig config, const RoutePolicy* policy, Diagnostics* diagnostics)
    : strand_(asio::make_strand(io)), state_(std::make_unique<State>()) {
  state_->config = config;
  state_->policy = policy;
  state_->diagnostics = diagnostics;
  state_->peers.resize(1);  // slot 0 is this speaker
  state_->rebuild_cluster_ids();
}

Rib::~Rib() = default;

// Runs `job` under the lock on the strand; exports once nothing else waits.
template <typename F>
void Rib::post(F&& job) {
  ++queued_;
  asio::post(strand_, [this, job = std::forward<F>(job)]() mutable {
    std::lock_guard lock(state_->mutex);
    job(*state_);
    if (--queued_ == 0 || dirty_count(*state_) >= kFlushEvery) state_->flush();
  });
}

void Rib::schedule_flush() {
  post([](State&) {});
}

void Rib::set_peer(const base::IpAddress& address, const PeerSettings& settings) {
  std::lock_guard lock(state_->mutex);
  auto& s = *state_;
  RibPeer* p = s.peer(address);
  if (p == nullptr) {
    auto made = std::make_unique<RibPeer>();
    made->id = static_cast<SourceId>(s.peers.size());
    made->address = address;
    p = made.get();
    s.peers.push_back(std::move(made));
    s.by_address[address] = p->id;
  }
  p->peer_as = settings.peer_as;
  p->ebgp = settings.peer_as != s.config.asn;
  p->rr_client = !p->ebgp && settings.route_reflector.client;
  p->cluster_id = s.config.router_id;
  if (auto id = base::IpAddress::parse(settings.route_reflector.cluster_id); id && id->is_v4())
    p->cluster_id = id->v4_value();
  p->target.ebgp = p->ebgp;
  p->target.rr_client = p->rr_client;
  p->target.cluster_id = p->cluster_id;
  p->target.local_asn = s.config.asn;
  s.rebuild_cluster_ids();
  std::lock_guard resets(resets_mu_);
  resets_.try_emplace(address, std::make_shared<ResetRequests>());
}

void Rib::remove_peer(const base::IpAddress& address) {
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    RibPeer* p = s.peer(address);
    if (p == nullptr) return;
    s.session_down(*p);
    s.by_address.erase(address);
    s.peers[p->id].reset();
    s.rebuild_cluster_ids();
    std::lock_guard resets(resets_mu_);
    resets_.erase(address);
  }
  schedule_flush();
}

void Rib::on_session_up(const base::IpAddress& peer, const SessionUp& up) {
  post([peer, up](State& s) {
    RibPeer* p = s.peer(peer);
    if (p == nullptr) return;
    if (p->up) s.session_down(*p);
    p->up = true;
    p->router_id = up.router_id;
    p->local_address = up.local_address;
    p->carries = {};
    for (auto f : up.families)
      if (auto slot = family_slot(f); slot < kFamilyCount) p->carries[slot] = true;
    p->encode = {up.four_octet_as, up.max_message_size};
    // Next hop self: our end of the session, or the router id when the
    // session runs over the other IP version.
    auto router_id = base::IpAddress::v4(s.config.router_id);
    p->target.self_v4 = up.local_address.is_v4() ? up.local_address : router_id;
    p->target.self_v6 = up.local_address.is_v6() ? up.local_address : up.local_address.to_v4_mapped();
    p->send = up.send;
    p->backlog = up.backlog;
    s.join_class(*p);
    s.initial_table(*p);
  });
}

void Rib::on_update(const base::IpAddress& peer, const Update& update) {
  ReceivedRoutes routes{update.withdrawn, update.nlri, update.mp_reach, update.mp_unreach, update.treat_as_withdraw, {}};
  if (routes.announces() && !routes.treat_as_withdraw) routes.attributes = state_->attributes.intern(update.attributes);
  post_routes(peer, std::move(routes));
}

void Rib::take_update(const base::IpAddress& peer, Update&& update) {
  ReceivedRoutes routes{std::move(update.withdrawn), std::move(update.nlri),       std::move(update.mp_reach),
                        std::move(update.mp_unreach), update.treat_as_withdraw, {}};
  if (routes.announces() && !routes.treat_as_withdraw)
    routes.attributes = state_->attributes.intern(std::move(update.attributes));
  post_routes(peer, std::move(routes));
}

void Rib::post_routes(const base::IpAddress& peer, ReceivedRoutes&& routes) {
  post([peer, routes = std::move(routes)](State& s) {
    if (RibPeer* p = s.peer(peer); p && p->up) s.apply_update(*p, routes);
  });
}

void Rib::on_session_down(const base::IpAddress& peer) {
  post([peer](State& s) {
    if (RibPeer* p = s.peer(peer); p && p->up) s.session_down(*p);
  });
}

void Rib::on_route_refresh(const base::IpAddress& peer, Family family) {
  post([peer, family](State& s) {
    if (RibPeer* p = s.peer(peer); p && p->up) s.refresh(*p, family_slot(family));
  });
}

void Rib::on_send_drained(const base::IpAddress& peer) {
  post([peer](State& s) {
    if (RibPeer* p = s.peer(peer); p && p->up) s.drain(*p);
  });
}

bool Rib::soft_reset(const base::IpAddress& peer, SoftResetDirection direction) {
  std::shared_ptr<ResetRequests> asked;
  {
    std::lock_guard lock(resets_mu_);
    auto it = resets_.find(peer);
    if (it == resets_.end()) return false;
    asked = it->second;
  }
  const bool new_in = direction != SoftResetDirection::out && !asked->in.exchange(true);
  const bool new_out = direction != SoftResetDirection::in && !asked->out.exchange(true);
  // Already asked and not taken up yet: the queued job judges after this request.
  if (!new_in && !new_out) return true;
  post([peer, asked](State& s) {
    // Taken up now, so that requests from here on queue one more job (or
    // reach the running inbound pass).
    const bool in = asked->in.exchange(false);
    const bool out = asked->out.exchange(false);
    RibPeer* p = s.peer(peer);
    if (p == nullptr || !p->up) return;
    if (in) s.soft_reset_in(*p, &asked->in);
    if (out) {
      s.flush();  // the new best paths first, so that the reset sends only what still differs
      s.soft_reset_out(*p);
    }
  });
  return true;
}

void Rib::wait_idle() {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Straight on the strand: every job before it has run with its export.
  asio::post(strand_, [&] {
    std::lock_guard l(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock l(m);
  cv.wait(l, [&] { return done; });
}

std::map<Family, FamilyCounters> Rib::counters(const base::IpAddress& peer) const {
  std::lock_guard lock(state_->mutex);
  std::map<Family, FamilyCounters> out;
  RibPeer* p = state_->peer(peer);
  if (p == nullptr) return out;
  for (std::size_t slot = 0; slot < kFamilyCount; ++slot)
    if (p->received[slot] != 0 || p->carries[slot]) out[kFamilies[slot]] = {p->received[slot], p->accepted[slot]};
  return out;
}

}  // namespace cvbgp::speaker::rib

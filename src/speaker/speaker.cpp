#include "speaker/speaker.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "speaker/internal/speaker_impl.hpp"
#include "speaker/peer_settings_check.hpp"
#include "speaker/route_sink.hpp"
#include "speaker/session/session.hpp"
#include "speaker/transport/listener.hpp"

namespace cvbgp::speaker {

namespace {

constexpr std::size_t kIoThreads = 2;

// Hands every session event to the RIB and to the sink set by the caller.
class FanOut final : public RouteSink {
 public:
  FanOut(std::shared_ptr<RouteSink> first, std::shared_ptr<RouteSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void on_session_up(const base::IpAddress& peer, const SessionUp& up) override {
    first_->on_session_up(peer, up);
    second_->on_session_up(peer, up);
  }
  void on_update(const base::IpAddress& peer, const Update& update) override {
    first_->on_update(peer, update);
    second_->on_update(peer, update);
  }
  void take_update(const base::IpAddress& peer, Update&& update) override {
    first_->on_update(peer, update);
    second_->take_update(peer, std::move(update));
  }
  std::size_t queued_updates() const override {
    return std::max(first_->queued_updates(), second_->queued_updates());
  }
  void on_session_down(const base::IpAddress& peer) override {
    first_->on_session_down(peer);
    second_->on_session_down(peer);
  }
  void on_send_drained(const base::IpAddress& peer) override {
    first_->on_send_drained(peer);
    second_->on_send_drained(peer);
  }
  void on_route_refresh(const base::IpAddress& peer, Family family) override {
    first_->on_route_refresh(peer, family);
    second_->on_route_refresh(peer, family);
  }

 private:
  std::shared_ptr<RouteSink> first_, second_;
};
constexpr auto kStopWait = std::chrono::seconds(3);

base::Result<std::pair<base::IpAddress, PeerSettings>> normalize(PeerSettings s) {
  return normalize_peer_settings(std::move(s));
}

// Settings whose change needs a new session.
bool needs_restart(const PeerSettings& a, const PeerSettings& b) {
  return a.peer_as != b.peer_as || a.password != b.password || a.families != b.families ||
         a.multihop != b.multihop || a.local_address != b.local_address || a.route_reflector != b.route_reflector ||
         a.timers != b.timers || a.remote_port != b.remote_port || a.passive != b.passive ||
         // A limit counts from the first route of a session.
         a.max_prefixes.has_value() != b.max_prefixes.has_value();
}

}  // namespace

Speaker::Speaker(std::shared_ptr<base::log::Sink> diagnostics, base::Clock& clock)
    : impl_(std::make_unique<Impl>(std::move(diagnostics), clock)) {}

Speaker::~Speaker() {
  {
    std::lock_guard lock(impl_->management);
    if (impl_->started && !impl_->stopped) {
      impl_->stopped = true;
      impl_->shut_down(kStopWait);
    }
  }
  impl_->events.drain();
}

void Speaker::set_route_sink(std::shared_ptr<RouteSink> sink) {
  std::lock_guard lock(impl_->management);
  impl_->sink = std::move(sink);
}

base::Result<void> Speaker::start(const base::Context& ctx, const GlobalConfig& config) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  if (impl_->started) return base::fail("speaker already started");
  auto id = base::IpAddress::parse(config.router_id);
  if (!id || !id->is_v4()) return base::fail("router id {:?} is not an IPv4 address", config.router_id);
  if (config.asn == 0) return base::fail("AS 0 is not a valid local AS");
  if (config.listen_port > 65535) return base::fail("listen port {} out of range", config.listen_port);
  if (config.listen_port >= 0) {
    auto listener = transport::Listener::open(impl_->io, static_cast<std::uint16_t>(config.listen_port),
                                              [impl = impl_.get()](const base::IpAddress& remote,
                                                                   boost::asio::ip::tcp::socket socket) {
                                                impl->on_accept(remote, std::move(socket));
                                              });
    if (!listener) return base::fail(listener.error());
    impl_->listener = std::move(*listener);
  }
  impl_->config = config;
  impl_->router_id = id->v4_value();
  impl_->rib = std::make_shared<rib::Rib>(impl_->io, rib::RibConfig{config.asn, impl_->router_id},
                                          impl_->policy.get(), &impl_->diagnostics);
  if (impl_->sink)
    impl_->sink = std::make_shared<FanOut>(impl_->rib, impl_->sink);
  else
    impl_->sink = impl_->rib;
  impl_->work.emplace(impl_->io.get_executor());
  for (std::size_t i = 0; i < kIoThreads; ++i) impl_->threads.emplace_back([io = &impl_->io] { io->run(); });
  impl_->started = true;
  impl_->diagnostics.info("Speaker started", {{"asn", config.asn},
                                              {"router_id", config.router_id},
                                              {"port", static_cast<std::int64_t>(config.listen_port)}});
  return {};
}

std::uint16_t Speaker::listening_port() const {
  std::lock_guard lock(impl_->management);
  return impl_->listener ? impl_->listener->port() : 0;
}

base::Result<void> Speaker::stop(const base::Context& ctx) {
  {
    std::lock_guard lock(impl_->management);
    if (!impl_->started) return base::fail("speaker not started");
    if (impl_->stopped) return {};
    impl_->stopped = true;
    auto wait = std::min<std::chrono::steady_clock::duration>(kStopWait, ctx.remaining().value_or(kStopWait));
    impl_->shut_down(wait);
  }
  // Not under `management`: a subscriber may wait on a lock of its own that
  // is held across a management call, and that call waits for `management`.
  impl_->events.drain();
  impl_->diagnostics.info("Speaker stopped");
  return {};
}

base::Result<void> Speaker::subscribe_peer_events(const base::Context& ctx, PeerEventCallback callback) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  if (!callback) return base::fail("no callback");
  impl_->events.subscribe(std::move(callback));
  return {};
}

base::Result<void> Speaker::add_peer(const base::Context& ctx, PeerSettings settings) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  if (!impl_->started || impl_->stopped) return base::fail("speaker not running");
  auto n = normalize(std::move(settings));
  if (!n) return base::fail(n.error());
  auto& [address, s] = *n;
  if (impl_->find(address)) return base::fail("peer {} already exists", s.address);
  if (!s.password.empty())
    if (auto r = impl_->set_key(address, s.password); !r) return base::fail(r.error().wrapf("peer {}", s.address));
  impl_->rib->set_peer(address, s);
  session::LocalSide local{impl_->config.asn, impl_->router_id, &impl_->diagnostics, &impl_->events, impl_->sink,
                           &impl_->clock};
  auto session = std::make_shared<session::Session>(impl_->io, local, address, s);
  {
    std::lock_guard table(impl_->table_mutex);
    impl_->peers.emplace(address, session);
  }
  impl_->configured[address] = s;
  session->begin();
  impl_->diagnostics.info("Peer added", {{"peer", s.address}, {"asn", s.peer_as}});
  return {};
}

base::Result<UpdateOutcome> Speaker::update_peer(const base::Context& ctx, PeerSettings settings) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return base::fail(r.error());
  if (!impl_->started || impl_->stopped) return base::fail("speaker not running");
  auto n = normalize(std::move(settings));
  if (!n) return base::fail(n.error());
  auto& [address, s] = *n;
  auto session = impl_->find(address);
  if (!session) return base::fail("peer {} not found", s.address);
  auto& before = impl_->configured.at(address);
  bool restart = needs_restart(before, s);
  if (before.password != s.password)
    if (auto r = impl_->set_key(address, s.password); !r) return base::fail(r.error().wrapf("peer {}", s.address));
  UpdateOutcome outcome;
  outcome.session_restarted = restart && !s.shutdown && !before.shutdown;
  before = s;
  impl_->rib->set_peer(address, s);
  session->reconfigure(std::move(s), restart);
  return outcome;
}

base::Result<void> Speaker::delete_peer(const base::Context& ctx, std::string_view address) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto found = impl_->lookup(address);
  if (!found) return base::fail(found.error());
  auto& [a, session] = *found;
  {
    std::lock_guard table(impl_->table_mutex);
    impl_->peers.erase(a);
  }
  impl_->configured.erase(a);
  impl_->rib->remove_peer(a);
  (void)impl_->set_key(a, "");
  session->finish(cease::kPeerDeconfigured, "", nullptr);
  impl_->diagnostics.info("Peer deleted", {{"peer", a.to_string()}});
  return {};
}

base::Result<void> Speaker::hard_reset(const base::Context& ctx, std::string_view address,
                                       std::string_view communication) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return r;
  auto found = impl_->lookup(address);
  if (!found) return base::fail(found.error());
  found->second->hard_reset(std::string(communication));
  return {};
}

PeerInfo Speaker::Impl::with_counters(const base::IpAddress& address, PeerInfo info) const {
  if (!rib) return info;
  for (auto& [family, counters] : rib->counters(address)) info.counters[family] = counters;
  return info;
}

base::Result<std::vector<PeerInfo>> Speaker::list_peers(const base::Context& ctx, std::optional<std::string> address) {
  std::lock_guard lock(impl_->management);
  if (auto r = check_context(ctx); !r) return base::fail(r.error());
  std::vector<PeerInfo> out;
  if (address) {
    auto found = impl_->lookup(*address);
    if (!found) return base::fail(found.error());
    out.push_back(impl_->with_counters(found->first, found->second->snapshot()));
    return out;
  }
  std::lock_guard table(impl_->table_mutex);
  for (const auto& [a, s] : impl_->peers) out.push_back(impl_->with_counters(a, s->snapshot()));
  return out;
}

}  // namespace cvbgp::speaker

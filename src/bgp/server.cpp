#include "bgp/server.hpp"

#include "base/log.hpp"
#include "bgp/fabric_push.hpp"
#include "bgp/neighbor_status.hpp"
#include "speaker/speaker.hpp"

namespace cvbgp::bgp {

// The subscription outlives the server only when the speaker does; the
// callback finds its way back through this and stops once it is cleared.
struct Server::Watch {
  std::mutex mu;
  Server* server = nullptr;
};

Server::Server(ServerConfig cfg, std::shared_ptr<speaker::Control> speaker, SpeakerStop stop)
    : bgp_(std::move(speaker)), cfg_(std::move(cfg)), stop_speaker_(std::move(stop)), watch_(std::make_shared<Watch>()) {
  watch_->server = this;
  start_watcher();
}

Server::~Server() {
  {
    std::lock_guard lock(watch_->mu);
    watch_->server = nullptr;
  }
  std::lock_guard run(policy_mu_);
  retire_fabric_pusher();
}

void Server::start_watcher() {
  auto watch = watch_;
  auto r = bgp_->subscribe_peer_events(base::Context::background(), [watch](const speaker::PeerEvent& event) {
    std::lock_guard lock(watch->mu);
    if (watch->server) watch->server->on_peer_event(event);
  });
  if (!r) log::error("Event watcher failed", {{"error", r.error()}});
}

void Server::on_peer_event(const speaker::PeerEvent& event) {
  if (event.address.empty()) return;
  {
    std::unique_lock lock(mu_);
    if (auto it = peers_.find(event.address); it != peers_.end()) it->second.status = session_status(event.state);
  }
  log::info("Peer state change", {{"peer", event.address}, {"state", speaker::state_name(event.state)}});
}

void Server::stop() {
  std::call_once(stopped_, [this] {
    log::info("Stopping BGP server");
    if (stop_speaker_) (void)stop_speaker_();
  });
}

WaveLocalPrefs Server::wave_local_prefs() const {
  std::shared_lock lock(mu_);
  return {wave_pref_ ? wave_pref_ : kDefaultWaveLocalPref, fallback_pref_ ? fallback_pref_ : kDefaultFallbackLocalPref};
}

bool Server::set_wave_local_prefs(std::uint32_t wave, std::uint32_t fallback) {
  std::unique_lock lock(mu_);
  bool changed = false;
  for (auto [value, stored] : {std::pair{wave, &wave_pref_}, std::pair{fallback, &fallback_pref_}}) {
    if (value != 0 && value != *stored) {
      *stored = value;
      changed = true;
    }
  }
  return changed;
}

base::Result<std::shared_ptr<Server>> new_server(ServerConfig cfg) {
  auto speaker = std::make_shared<speaker::Speaker>();
  speaker::GlobalConfig global{.asn = cfg.asn, .router_id = cfg.router_id, .listen_port = cfg.listen_port};
  if (auto r = speaker->start(base::Context::background(), global); !r) return base::wrap(r, "starting BGP");
  log::info("BGP speaker started", {{"asn", cfg.asn}, {"router_id", cfg.router_id}, {"port", cfg.listen_port}});
  auto stop = [speaker] { return speaker->stop(base::Context::background().with_timeout(std::chrono::seconds(10))); };
  return std::make_shared<Server>(std::move(cfg), speaker, std::move(stop));
}

}  // namespace cvbgp::bgp

// The embedded BGP-4 speaker.
//
// Thread-safe: every management call may come from any thread; the calls are
// serialised inside the speaker and never wait on a session. Sessions run on
// the speaker's own I/O threads, one strand per peer. Peer events are
// delivered on the speaker's own event thread, never inside a management
// call, queued per peer so that a slow subscriber stalls no session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "speaker/peer_settings.hpp"
#include "speaker/peer_state.hpp"

namespace cvbgp::speaker {

class RouteSink;

struct GlobalConfig {
  std::uint32_t asn = 0;
  std::string router_id;         // IPv4 address text
  std::int32_t listen_port = 179;  // negative: no listener
};

struct PeerEvent {
  std::string address;
  PeerState state = PeerState::unknown;
};

struct FamilyCounters {
  std::uint64_t received = 0;
  std::uint64_t accepted = 0;
};

struct PeerInfo {
  PeerSettings settings;  // the password is left out
  bool has_password = false;
  PeerState state = PeerState::idle;
  // Families both sides announced, once a session came up.
  std::vector<Family> negotiated;
  std::map<Family, FamilyCounters> counters;
  // The last establishment while established; the zero time otherwise.
  base::Time last_established = base::zero_time();
  bool max_prefix_exceeded = false;
  std::string last_error;  // the last NOTIFICATION or transport failure, "" for none
  // The last NOTIFICATION sent or received, with its shutdown communication:
  // "received cease/administrative shutdown: back at 10:00".
  std::string last_notification;
};

// What an update of a peer's settings did.
struct UpdateOutcome {
  bool session_restarted = false;
  bool needs_soft_reset_in = false;
};

class Speaker {
 public:
  using PeerEventCallback = std::function<void(const PeerEvent&)>;

  // `diagnostics`: where the speaker's own log lines go (stderr when null).
  explicit Speaker(std::shared_ptr<base::log::Sink> diagnostics = nullptr);
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Receives the UPDATEs of every peer. Set before start(); may be null.
  void set_route_sink(std::shared_ptr<RouteSink> sink);

  // Errors: a router id that is not an IPv4 address, an AS of 0, a port that
  // cannot be bound, already started.
  base::Result<void> start(const base::Context& ctx, const GlobalConfig& config);
  // The bound BGP port (a port of 0 in start() picks a free one); 0 without a listener.
  std::uint16_t listening_port() const;
  // Cease/Administrative Shutdown to every peer, then the listener closes.
  base::Result<void> stop(const base::Context& ctx);

  // Every state change from now on. The subscription ends with the speaker.
  base::Result<void> subscribe_peer_events(const base::Context& ctx, PeerEventCallback callback);

  base::Result<void> add_peer(const base::Context& ctx, PeerSettings settings);
  base::Result<UpdateOutcome> update_peer(const base::Context& ctx, PeerSettings settings);
  base::Result<void> delete_peer(const base::Context& ctx, std::string_view address);
  // Cease/Administrative Reset with `communication` (at most 255 bytes of
  // UTF-8, cut on a character boundary), then a new session.
  base::Result<void> hard_reset(const base::Context& ctx, std::string_view address, std::string_view communication);
  // Every peer, or only the one at `address` (an error when unknown).
  base::Result<std::vector<PeerInfo>> list_peers(const base::Context& ctx,
                                                 std::optional<std::string> address = std::nullopt);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::speaker

// The RFC 4271 session state machine, without I/O: an event in, the next
// state and the actions to take out. The session executes the actions.
#pragma once

#include <cstdint>

#include "speaker/peer_state.hpp"

namespace cvbgp::speaker::session {

enum class FsmEventKind : std::uint8_t {
  start,            // manual or automatic start
  start_passive,    // start without connecting out
  stop,             // manual stop: a Cease with the event's subcode
  connect_retry_expired,
  hold_expired,
  keepalive_expired,
  tcp_connected,    // outgoing connection up, or incoming one accepted
  tcp_failed,
  open_received,    // a valid OPEN
  keepalive_received,
  update_received,  // a valid UPDATE (possibly treat-as-withdraw)
  refresh_received,
  notification_received,
  message_error,    // a received message that must reset: NOTIFICATION code/subcode of the event
};

struct FsmEvent {
  FsmEventKind kind;
  std::uint8_t code = 0;  // NOTIFICATION code/subcode for stop and message_error
  std::uint8_t subcode = 0;
};

// Actions as bits, executed in this order.
enum FsmAction : std::uint32_t {
  kStopConnectRetry = 1u << 0,
  kStartConnectRetry = 1u << 1,
  kSendNotification = 1u << 2,  // code/subcode in FsmStep
  kDropConnection = 1u << 3,
  kConnect = 1u << 4,
  kSendOpen = 1u << 5,
  kStartOpenHold = 1u << 6,  // the large hold time while waiting for OPEN
  kSendKeepalive = 1u << 7,
  kStartHold = 1u << 8,       // the negotiated hold time (restart)
  kStartKeepalive = 1u << 9,  // the negotiated keepalive (restart)
  kStopSessionTimers = 1u << 10,
  kEstablished = 1u << 11,
  kProcessUpdate = 1u << 12,
  kProcessRefresh = 1u << 13,
  kSessionDown = 1u << 14,  // a session that had come up is gone: withdraw its routes
};

struct FsmStep {
  PeerState next;
  std::uint32_t actions = 0;
  std::uint8_t code = 0;
  std::uint8_t subcode = 0;
};

// NOTIFICATION codes used by the machine itself.
inline constexpr std::uint8_t kHoldTimerExpired = 4;
inline constexpr std::uint8_t kFsmError = 5;
inline constexpr std::uint8_t kCease = 6;

// The step for `event` in `state`. Pure; `state` is never unknown.
FsmStep fsm_step(PeerState state, const FsmEvent& event);

}  // namespace cvbgp::speaker::session

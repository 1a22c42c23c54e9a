#include "speaker/session/fsm.hpp"

#include <array>
#include <optional>

namespace cvbgp::speaker::session {
namespace {

using K = FsmEventKind;
using S = PeerState;

// A row: in `state`, on `event`, go to `next` doing `actions`. A row with
// kSendNotification takes code/subcode from the row, or from the event when
// the row's code is 0.
struct Row {
  S state;
  K event;
  S next;
  std::uint32_t actions;
  std::uint8_t code = 0;
  std::uint8_t subcode = 0;
};

constexpr std::uint32_t kToIdle = kStopConnectRetry | kStopSessionTimers | kDropConnection;
constexpr std::uint32_t kNotifyIdle = kSendNotification | kToIdle;
constexpr std::uint32_t kLostSession = kToIdle | kSessionDown;
constexpr std::uint32_t kConnectionUp = kStopConnectRetry | kSendOpen | kStartOpenHold;

// RFC 4271 section 8.2.2 with DelayOpen off. Pairs not listed fall to the
// defaults in fsm_step().
constexpr Row kRows[] = {
    {S::idle, K::start, S::connect, kStartConnectRetry | kConnect},
    {S::idle, K::start_passive, S::active, kStartConnectRetry},

    {S::connect, K::stop, S::idle, kToIdle},
    {S::connect, K::connect_retry_expired, S::connect, kDropConnection | kStartConnectRetry | kConnect},
    {S::connect, K::tcp_connected, S::opensent, kConnectionUp},
    {S::connect, K::tcp_failed, S::active, kDropConnection | kStartConnectRetry},

    {S::active, K::stop, S::idle, kToIdle},
    {S::active, K::connect_retry_expired, S::connect, kStartConnectRetry | kConnect},
    {S::active, K::tcp_connected, S::opensent, kConnectionUp},
    {S::active, K::tcp_failed, S::active, kDropConnection | kStartConnectRetry},

    {S::opensent, K::stop, S::idle, kNotifyIdle},
    {S::opensent, K::hold_expired, S::idle, kNotifyIdle, kHoldTimerExpired, 0},
    {S::opensent, K::tcp_failed, S::active, kDropConnection | kStopSessionTimers | kStartConnectRetry},
    {S::opensent, K::open_received, S::openconfirm, kSendKeepalive | kStartHold | kStartKeepalive},
    {S::opensent, K::message_error, S::idle, kNotifyIdle},
    {S::opensent, K::notification_received, S::idle, kToIdle},

    {S::openconfirm, K::stop, S::idle, kNotifyIdle},
    {S::openconfirm, K::hold_expired, S::idle, kNotifyIdle, kHoldTimerExpired, 0},
    {S::openconfirm, K::keepalive_expired, S::openconfirm, kSendKeepalive | kStartKeepalive},
    {S::openconfirm, K::tcp_failed, S::idle, kToIdle},
    {S::openconfirm, K::notification_received, S::idle, kToIdle},
    {S::openconfirm, K::keepalive_received, S::established, kStartHold | kEstablished},
    {S::openconfirm, K::message_error, S::idle, kNotifyIdle},

    {S::established, K::stop, S::idle, kNotifyIdle | kSessionDown},
    {S::established, K::hold_expired, S::idle, kNotifyIdle | kSessionDown, kHoldTimerExpired, 0},
    {S::established, K::keepalive_expired, S::established, kSendKeepalive | kStartKeepalive},
    {S::established, K::keepalive_received, S::established, kStartHold},
    {S::established, K::update_received, S::established, kStartHold | kProcessUpdate},
    {S::established, K::refresh_received, S::established, kStartHold | kProcessRefresh},
    {S::established, K::tcp_failed, S::idle, kLostSession},
    {S::established, K::notification_received, S::idle, kLostSession},
    {S::established, K::message_error, S::idle, kNotifyIdle | kSessionDown},
};

std::optional<Row> find(S state, K event) {
  for (const auto& r : kRows)
    if (r.state == state && r.event == event) return r;
  return std::nullopt;
}

// FSM error subcodes of RFC 6608, by the state the unexpected message arrived in.
std::uint8_t fsm_error_subcode(S state) {
  switch (state) {
    case S::opensent: return 1;
    case S::openconfirm: return 2;
    case S::established: return 3;
    default: return 0;
  }
}

}  // namespace

FsmStep fsm_step(PeerState state, const FsmEvent& event) {
  if (auto row = find(state, event.kind)) {
    FsmStep step{row->next, row->actions, row->code, row->subcode};
    if ((step.actions & kSendNotification) && row->code == 0) {
      step.code = event.code;
      step.subcode = event.subcode;
    }
    return step;
  }
  switch (state) {
    case S::idle:
      return {S::idle, 0};  // Idle ignores everything but a start
    case S::connect:
    case S::active:
      // Start while running changes nothing; anything else resets.
      if (event.kind == K::start || event.kind == K::start_passive || event.kind == K::keepalive_expired ||
          event.kind == K::hold_expired)
        return {state, 0};
      return {S::idle, kToIdle};
    default: {
      if (event.kind == K::start || event.kind == K::start_passive || event.kind == K::connect_retry_expired)
        return {state, 0};
      // An unexpected message or timer: FSM error.
      std::uint32_t actions = kNotifyIdle | (state == S::established ? kSessionDown : 0u);
      return {S::idle, actions, kFsmError, fsm_error_subcode(state)};
    }
  }
}

}  // namespace cvbgp::speaker::session

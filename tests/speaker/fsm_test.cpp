#include "speaker/session/fsm.hpp"

#include <gtest/gtest.h>

namespace cvbgp::speaker::session {
namespace {

using K = FsmEventKind;
using S = PeerState;

struct Case {
  const char* name;
  S state;
  FsmEvent event;
  S next;
  std::uint32_t must;      // actions that must be taken
  std::uint32_t must_not;  // actions that must not
  std::uint8_t code = 0, subcode = 0;  // of the NOTIFICATION, when sent
};

const Case kCases[] = {
    {"idle start connects", S::idle, {K::start}, S::connect, kConnect | kStartConnectRetry, kSendOpen},
    {"idle passive start waits", S::idle, {K::start_passive}, S::active, kStartConnectRetry, kConnect},
    {"idle ignores a connection event", S::idle, {K::tcp_connected}, S::idle, 0, kSendOpen | kDropConnection},
    {"connect up sends OPEN", S::connect, {K::tcp_connected}, S::opensent, kSendOpen | kStartOpenHold | kStopConnectRetry, 0},
    {"connect failure waits in active", S::connect, {K::tcp_failed}, S::active, kStartConnectRetry, kConnect},
    {"active retry connects again", S::active, {K::connect_retry_expired}, S::connect, kConnect, 0},
    {"active accepts a connection", S::active, {K::tcp_connected}, S::opensent, kSendOpen, 0},
    {"connect stop drops without NOTIFICATION", S::connect, {K::stop, 6, 2}, S::idle, kDropConnection, kSendNotification},
    {"message in connect resets", S::connect, {K::keepalive_received}, S::idle, kDropConnection, kSendNotification},
    {"opensent OPEN goes to openconfirm", S::opensent, {K::open_received}, S::openconfirm,
     kSendKeepalive | kStartHold | kStartKeepalive, kDropConnection},
    {"opensent hold expiry", S::opensent, {K::hold_expired}, S::idle, kSendNotification | kDropConnection, 0, 4, 0},
    {"opensent bad OPEN sends its error", S::opensent, {K::message_error, 2, 2}, S::idle,
     kSendNotification | kDropConnection, 0, 2, 2},
    {"opensent KEEPALIVE is an FSM error", S::opensent, {K::keepalive_received}, S::idle, kSendNotification, 0, 5, 1},
    {"opensent lost connection waits in active", S::opensent, {K::tcp_failed}, S::active,
     kStartConnectRetry | kDropConnection, kSendNotification},
    {"opensent stop sends the Cease", S::opensent, {K::stop, 6, 2}, S::idle, kSendNotification, 0, 6, 2},
    {"openconfirm KEEPALIVE establishes", S::openconfirm, {K::keepalive_received}, S::established,
     kEstablished | kStartHold, kSendNotification},
    {"openconfirm UPDATE is an FSM error", S::openconfirm, {K::update_received}, S::idle, kSendNotification, 0, 5, 2},
    {"openconfirm NOTIFICATION drops", S::openconfirm, {K::notification_received}, S::idle, kDropConnection,
     kSendNotification},
    {"openconfirm keepalive timer", S::openconfirm, {K::keepalive_expired}, S::openconfirm,
     kSendKeepalive | kStartKeepalive, 0},
    {"established UPDATE is processed", S::established, {K::update_received}, S::established,
     kProcessUpdate | kStartHold, kSessionDown},
    {"established ROUTE-REFRESH is processed", S::established, {K::refresh_received}, S::established,
     kProcessRefresh, 0},
    {"established OPEN is an FSM error", S::established, {K::open_received}, S::idle,
     kSendNotification | kSessionDown, 0, 5, 3},
    {"established hold expiry", S::established, {K::hold_expired}, S::idle, kSendNotification | kSessionDown, 0, 4, 0},
    {"established stop", S::established, {K::stop, 6, 4}, S::idle, kSendNotification | kSessionDown | kDropConnection,
     0, 6, 4},
    {"established lost connection", S::established, {K::tcp_failed}, S::idle, kSessionDown | kDropConnection,
     kSendNotification},
    {"established UPDATE error", S::established, {K::message_error, 3, 1}, S::idle,
     kSendNotification | kSessionDown, 0, 3, 1},
    {"established ignores a second start", S::established, {K::start}, S::established, 0, kDropConnection},
};

TEST(Fsm, Steps) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto step = fsm_step(c.state, c.event);
    EXPECT_EQ(step.next, c.next);
    EXPECT_EQ(step.actions & c.must, c.must);
    EXPECT_EQ(step.actions & c.must_not, 0u);
    if (step.actions & kSendNotification) {
      EXPECT_EQ(step.code, c.code);
      EXPECT_EQ(step.subcode, c.subcode);
    }
  }
}

// Every way out of a session that had come up tells the RIB; no way out of
// one that never came up does.
TEST(Fsm, SessionDownOnlyFromEstablished) {
  for (auto state : {S::idle, S::connect, S::active, S::opensent, S::openconfirm, S::established}) {
    for (int k = 0; k <= static_cast<int>(K::message_error); ++k) {
      auto step = fsm_step(state, {static_cast<K>(k), 6, 2});
      bool down = step.actions & kSessionDown;
      bool left = state == S::established && step.next != S::established;
      EXPECT_EQ(down, left) << state_name(state) << " event " << k;
    }
  }
}

}  // namespace
}  // namespace cvbgp::speaker::session

// One peer's session: the state machine driven by its connections and
// timers, all on one strand. The speaker posts commands; the session reports
// state changes to PeerEvents and its counters through snapshot().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "base/clock.hpp"
#include "base/ip.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/diagnostics.hpp"
#include "speaker/peer_events.hpp"
#include "speaker/route_sink.hpp"
#include "speaker/session/backoff.hpp"
#include "speaker/session/connection.hpp"
#include "speaker/session/fsm.hpp"
#include "speaker/session/received_prefixes.hpp"
#include "speaker/speaker.hpp"

namespace cvbgp::speaker::session {

// What every session of one speaker shares.
struct LocalSide {
  std::uint32_t asn = 0;
  std::uint32_t router_id = 0;  // host order
  Diagnostics* diagnostics = nullptr;
  PeerEvents* events = nullptr;
  std::shared_ptr<RouteSink> sink;
  base::Clock* clock = &base::Clock::real();  // the session timers' time
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  Session(boost::asio::io_context& io, LocalSide local, base::IpAddress address, PeerSettings settings);

  // Commands; each runs later on the strand.
  void begin();
  // New settings. `restart`: Cease/Other Configuration Change and a new session.
  void reconfigure(PeerSettings settings, bool restart);
  // Cease/Administrative Reset with `communication`, then a new session.
  void hard_reset(std::string communication);
  // Cease with `subcode` and `communication`; no new session ever. `done`
  // runs once the NOTIFICATION is flushed (or could not be).
  void finish(std::uint8_t subcode, std::string communication, std::function<void()> done);
  // An accepted connection from the peer's address.
  void accept(boost::asio::ip::tcp::socket socket);

  // Whole UPDATE messages for the connection `connection_id` (from
  // SessionUp); dropped when that connection is gone.
  void send_updates(std::uint64_t connection_id, std::vector<std::uint8_t> bytes);

  // Whether an incoming connection is welcome now (any thread).
  bool accepts_connections() const;
  PeerInfo snapshot() const;

 private:
  void dispatch(const FsmEvent& event);
  void execute(const FsmStep& step, PeerState from);
  void set_state(PeerState state);
  void start_session();
  void stop_session(Notification notification);
  void schedule_restart();
  void connect();
  void adopt(std::shared_ptr<Connection> connection);
  void on_incoming(Connection& connection, Incoming incoming);
  void on_candidate(Connection& connection, Incoming incoming);
  void on_open(const Open& open);
  std::optional<Notification> check_open(const Open& open) const;
  void on_update(Update&& update);
  // Reading of `connection` waits while the sink is behind.
  void gate(Connection& connection);
  void drop_candidate(std::optional<Notification> notification);
  void start_timer(base::Timer& timer, std::chrono::milliseconds after, FsmEventKind kind);
  void cancel_session_timers();
  void keep_hold(std::chrono::seconds hold);
  void arm_hold();
  void stop_hold();
  Open local_open() const;
  void note_error(std::string text);
  void note_notification(std::string text);
  void publish_snapshot();
  void report_up();

  Strand strand_;
  const LocalSide local_;
  const base::IpAddress address_;
  PeerSettings settings_;

  PeerState state_ = PeerState::idle;
  std::shared_ptr<Connection> primary_;
  std::shared_ptr<Connection> candidate_;  // an incoming connection racing the primary
  std::shared_ptr<boost::asio::ip::tcp::socket> connecting_;
  std::optional<Open> remote_open_;
  Negotiated negotiated_;
  std::optional<Notification> pending_notification_;  // for the next kSendNotification
  Backoff backoff_;
  ReceivedPrefixes received_;  // kept only while a prefix limit is set
  bool finished_ = false;
  bool exceeded_ = false;
  bool local_address_warned_ = false;
  std::uint64_t connect_attempt_ = 0;

  std::unique_ptr<base::Timer> connect_retry_timer_;
  std::unique_ptr<base::Timer> hold_timer_;
  base::Clock::TimePoint hold_deadline_ = base::Clock::TimePoint::max();
  std::uint64_t hold_generation_ = 0;
  bool hold_armed_ = false;
  std::unique_ptr<base::Timer> keepalive_timer_;
  std::unique_ptr<base::Timer> restart_timer_;

  // What other threads read; written on the strand.
  mutable std::mutex snapshot_mutex_;
  PeerInfo snapshot_;
};

}  // namespace cvbgp::speaker::session

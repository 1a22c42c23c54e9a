#include "speaker/session/session.hpp"

#include <algorithm>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include "speaker/transport/socket_options.hpp"

namespace cvbgp::speaker::session {

namespace {

// How long a session waits for the peer's OPEN (RFC 4271 suggests 4 minutes).
constexpr std::chrono::seconds kOpenHoldTime{240};

// "cease/administrative shutdown: back at 10:00"
std::string describe(const Notification& n) {
  auto text = n.describe();
  if (auto communication = n.communication(); communication && !communication->empty()) text += ": " + *communication;
  return text;
}

boost::asio::ip::tcp::endpoint endpoint_of(const base::IpAddress& address, std::uint16_t port) {
  if (address.is_v4()) return {boost::asio::ip::address_v4(address.v4_value()), port};
  boost::asio::ip::address_v6::bytes_type bytes;
  std::copy_n(address.data(), 16, bytes.begin());
  return {boost::asio::ip::address_v6(bytes), port};
}

}  // namespace

Session::Session(boost::asio::io_context& io, LocalSide local, base::IpAddress address, PeerSettings settings)
    : strand_(boost::asio::make_strand(io)),
      local_(std::move(local)),
      address_(address),
      settings_(std::move(settings)),
      backoff_(settings_.timers.connect_retry, settings_.timers.connect_retry_max),
      connect_retry_timer_(local_.clock->make_timer(strand_)),
      hold_timer_(local_.clock->make_timer(strand_)),
      keepalive_timer_(local_.clock->make_timer(strand_)),
      restart_timer_(local_.clock->make_timer(strand_)) {
  publish_snapshot();
}

// Commands

void Session::begin() {
  boost::asio::post(strand_, [self = shared_from_this()] {
    if (!self->settings_.shutdown) self->start_session();
  });
}

void Session::reconfigure(PeerSettings settings, bool restart) {
  boost::asio::post(strand_, [self = shared_from_this(), settings = std::move(settings), restart]() mutable {
    if (self->finished_) return;
    bool was_down = self->settings_.shutdown;
    if (settings.timers != self->settings_.timers)
      self->backoff_ = Backoff(settings.timers.connect_retry, settings.timers.connect_retry_max);
    self->settings_ = std::move(settings);
    bool down = self->settings_.shutdown;
    if (down && !was_down) {
      self->restart_timer_->cancel();
      self->stop_session(Notification::cease_with(cease::kAdministrativeShutdown,
                                                  self->settings_.shutdown_communication));
    } else if (!down && (was_down || restart)) {
      self->exceeded_ = false;
      if (!was_down) self->stop_session(Notification::cease_with(cease::kOtherConfigurationChange, ""));
      self->start_session();
    }
    self->publish_snapshot();
  });
}

void Session::hard_reset(std::string communication) {
  boost::asio::post(strand_, [self = shared_from_this(), communication = std::move(communication)] {
    if (self->finished_) return;
    self->exceeded_ = false;
    self->stop_session(Notification::cease_with(cease::kAdministrativeReset, communication));
    if (!self->settings_.shutdown) self->start_session();
    self->publish_snapshot();
  });
}

void Session::finish(std::uint8_t subcode, std::string communication, std::function<void()> done) {
  boost::asio::post(strand_, [self = shared_from_this(), subcode, communication = std::move(communication),
                       done = std::move(done)]() mutable {
    auto connection = self->primary_;
    self->finished_ = true;
    self->stop_session(Notification::cease_with(subcode, communication));
    self->drop_candidate(Notification::cease_with(subcode, communication));
    self->connect_retry_timer_->cancel();
    self->restart_timer_->cancel();
    self->cancel_session_timers();
    if (connection && done)
      connection->when_closed(std::move(done));
    else if (done)
      done();
  });
}

void Session::accept(boost::asio::ip::tcp::socket socket) {
  // Move the descriptor onto the strand's executor.
  auto protocol = socket.local_endpoint().protocol();
  auto fd = socket.release();
  boost::asio::post(strand_, [self = shared_from_this(), protocol, fd] {
    boost::asio::ip::tcp::socket s(self->strand_, protocol, fd);
    if (self->finished_ || self->settings_.shutdown || self->exceeded_) return;  // closed with `s`
    bool ebgp = self->settings_.peer_as != self->local_.asn;
    if (ebgp) {
      int ttl = self->settings_.multihop.enabled ? (self->settings_.multihop.ttl ? self->settings_.multihop.ttl : 255) : 1;
      (void)transport::set_ttl(s.native_handle(), self->address_.family(), ttl);
    }
    auto connection = std::make_shared<Connection>(std::move(s), false);
    switch (self->state_) {
      case PeerState::idle:
        self->dispatch({FsmEventKind::start_passive});
        [[fallthrough]];
      case PeerState::connect:
      case PeerState::active:
        if (self->connecting_) {
          boost::system::error_code ec;
          self->connecting_->close(ec);
          self->connecting_.reset();
        }
        self->adopt(connection);
        self->dispatch({FsmEventKind::tcp_connected});
        break;
      case PeerState::opensent:
      case PeerState::openconfirm: {
        self->drop_candidate(std::nullopt);
        self->candidate_ = connection;
        std::weak_ptr<Session> weak = self;
        connection->start([weak](Connection& c, Incoming in) {
          if (auto s = weak.lock()) s->on_incoming(c, std::move(in));
        });
        connection->send(encode_open(self->local_open()));
        break;
      }
      case PeerState::established:
      case PeerState::unknown:
        connection->send(encode_notification(Notification::make(ErrorCode::cease, cease::kConnectionCollisionResolution)));
        connection->close_after_flush();
        break;
    }
  });
}

void Session::send_updates(std::uint64_t connection_id, std::vector<std::uint8_t> bytes) {
  boost::asio::post(strand_, [self = shared_from_this(), connection_id, bytes = std::move(bytes)]() mutable {
    if (self->state_ != PeerState::established || !self->primary_ || self->primary_->id() != connection_id) return;
    self->primary_->send(std::move(bytes));
  });
}

void Session::report_up() {
  if (!local_.sink || !primary_ || !remote_open_) return;
  SessionUp up;
  up.router_id = remote_open_->bgp_id;
  const auto& local = primary_->local().address();
  if (local.is_v4()) {
    up.local_address = base::IpAddress::v4(local.to_v4().to_uint());
  } else if (local.to_v6().is_v4_mapped()) {
    up.local_address = base::IpAddress::v4(local.to_v6().to_v4().to_uint());
  } else {
    auto bytes = local.to_v6().to_bytes();
    up.local_address = base::IpAddress::v6(bytes.data());
  }
  up.families = negotiated_.families;
  up.four_octet_as = negotiated_.four_octet_as;
  up.max_message_size = negotiated_.max_message_size;
  std::weak_ptr<Session> weak = shared_from_this();
  up.send = [weak, id = primary_->id()](std::vector<std::uint8_t> bytes) {
    if (auto s = weak.lock()) s->send_updates(id, std::move(bytes));
  };
  auto backlog = std::make_shared<std::atomic<std::size_t>>(0);
  primary_->watch_backlog(backlog, kSendHighWater, [sink = local_.sink, address = address_] {
    sink->on_send_drained(address);
  });
  up.backlog = backlog;
  local_.sink->on_session_up(address_, up);
}

bool Session::accepts_connections() const {
  std::lock_guard lock(snapshot_mutex_);
  return !snapshot_.settings.shutdown && !snapshot_.max_prefix_exceeded;
}

PeerInfo Session::snapshot() const {
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_;
}

// The machine

void Session::dispatch(const FsmEvent& event) {
  PeerState from = state_;
  FsmStep step = fsm_step(from, event);
  execute(step, from);
  set_state(step.next);
}

void Session::execute(const FsmStep& step, PeerState from) {
  auto a = step.actions;
  if (a & kStopConnectRetry) connect_retry_timer_->cancel();
  if ((a & kStartConnectRetry) && !settings_.passive) {
    // The back-off grows once per failed attempt: not when the first attempt
    // starts, nor when a retry starts after the wait a failure began.
    bool failed = !(from == PeerState::idle || (from == PeerState::active && (a & kConnect)));
    auto after = failed ? backoff_.next() : backoff_.current();
    start_timer(*connect_retry_timer_, after, FsmEventKind::connect_retry_expired);
  }
  if ((a & kSendNotification) && primary_) {
    Notification n = pending_notification_ ? *pending_notification_
                                           : Notification::make(static_cast<ErrorCode>(step.code), step.subcode);
    primary_->send(encode_notification(n));
    local_.diagnostics->info("Notification sent", {{"peer", address_.to_string()}, {"notification", n.describe()}});
    note_notification("sent " + describe(n));
  }
  pending_notification_.reset();
  if (a & kDropConnection) {
    if (primary_) primary_->close_after_flush();
    primary_.reset();
    if (connecting_) {
      boost::system::error_code ec;
      connecting_->close(ec);
      connecting_.reset();
    }
    if (step.next == PeerState::idle) drop_candidate(std::nullopt);
  }
  if (a & kStopSessionTimers) cancel_session_timers();
  if (a & kConnect) connect();
  if ((a & kSendOpen) && primary_) primary_->send(encode_open(local_open()));
  if (a & kStartOpenHold) keep_hold(kOpenHoldTime);
  if ((a & kSendKeepalive) && primary_) primary_->send(encode_keepalive());
  if (a & kStartHold) {
    if (negotiated_.hold_time > 0)
      keep_hold(std::chrono::seconds(negotiated_.hold_time));
    else
      stop_hold();
  }
  if ((a & kStartKeepalive) && negotiated_.hold_time > 0) {
    auto every = std::min<std::chrono::seconds>(settings_.timers.keepalive,
                                                std::chrono::seconds(std::max(1, negotiated_.hold_time / 3)));
    start_timer(*keepalive_timer_, every, FsmEventKind::keepalive_expired);
  }
  if (a & kEstablished) {
    backoff_.reset();
    {
      std::lock_guard lock(snapshot_mutex_);
      snapshot_.last_established = base::now();
    }
    local_.diagnostics->info("Peer up", {{"peer", address_.to_string()}, {"asn", settings_.peer_as}});
    report_up();
  }
  if (a & kSessionDown) {
    received_.clear();
    if (local_.sink) local_.sink->on_session_down(address_);
    local_.diagnostics->info("Peer down", {{"peer", address_.to_string()}});
  }
}

void Session::set_state(PeerState state) {
  if (state == state_) return;
  local_.diagnostics->info("Session state change", {{"peer", address_.to_string()},
                                                    {"from", std::string(state_name(state_))},
                                                    {"to", std::string(state_name(state))}});
  state_ = state;
  local_.events->publish({address_.to_string(), state});
  publish_snapshot();
  if (state == PeerState::idle) schedule_restart();
}

void Session::start_session() {
  restart_timer_->cancel();
  dispatch({settings_.passive ? FsmEventKind::start_passive : FsmEventKind::start});
}

void Session::stop_session(Notification notification) {
  pending_notification_ = notification;
  dispatch({FsmEventKind::stop, static_cast<std::uint8_t>(notification.code), notification.subcode});
  pending_notification_.reset();
}

void Session::schedule_restart() {
  if (finished_ || settings_.shutdown || exceeded_) return;
  start_timer(*restart_timer_, backoff_.next(), settings_.passive ? FsmEventKind::start_passive : FsmEventKind::start);
}

void Session::start_timer(base::Timer& timer, std::chrono::milliseconds after, FsmEventKind kind) {
  timer.start(local_.clock->after(after), [self = shared_from_this(), &timer, kind](boost::system::error_code ec) {
    // A timer cancelled or restarted after it fired has a later expiry.
    if (ec || timer.expiry() > self->local_.clock->now()) return;
    if (self->finished_) return;
    self->dispatch({kind});
  });
}

// Every message received pushes the hold deadline back; the timer is only
// re-armed when it fires early or must fire sooner, not once per message.
void Session::keep_hold(std::chrono::seconds hold) {
  auto deadline = local_.clock->after(hold);
  bool sooner = deadline < hold_deadline_;
  hold_deadline_ = deadline;
  if (!hold_armed_ || sooner) arm_hold();
}

void Session::arm_hold() {
  hold_armed_ = true;
  hold_timer_->start(hold_deadline_, [self = shared_from_this(),
                                      generation = ++hold_generation_](boost::system::error_code ec) {
    if (generation != self->hold_generation_) return;  // re-armed or stopped meanwhile
    self->hold_armed_ = false;
    if (ec || self->finished_) return;
    if (self->local_.clock->now() < self->hold_deadline_) return self->arm_hold();
    self->dispatch({FsmEventKind::hold_expired});
  });
}

void Session::stop_hold() {
  ++hold_generation_;
  hold_armed_ = false;
  hold_deadline_ = base::Clock::TimePoint::max();
  hold_timer_->cancel();
}

void Session::cancel_session_timers() {
  stop_hold();
  keepalive_timer_->cancel();
}

// Connections

void Session::connect() {
  if (settings_.passive || finished_) return;
  auto fail_later = [this](std::string reason) {
    note_error(reason);
    boost::asio::post(strand_, [self = shared_from_this(), attempt = connect_attempt_] {
      if (self->state_ == PeerState::connect && !self->connecting_ && attempt == self->connect_attempt_)
        self->dispatch({FsmEventKind::tcp_failed});
    });
  };
  ++connect_attempt_;
  auto remote = endpoint_of(address_, settings_.remote_port ? settings_.remote_port : 179);
  auto socket = std::make_shared<boost::asio::ip::tcp::socket>(strand_);
  boost::system::error_code ec;
  socket->open(remote.protocol(), ec);
  if (ec) return fail_later("socket: " + ec.message());
  if (!settings_.password.empty()) {
    if (auto r = transport::set_md5_key(socket->native_handle(), address_, settings_.password); !r)
      return fail_later(r.error().message());
  }
  bool ebgp = settings_.peer_as != local_.asn;
  if (ebgp) {
    int ttl = settings_.multihop.enabled ? (settings_.multihop.ttl ? settings_.multihop.ttl : 255) : 1;
    if (auto r = transport::set_ttl(socket->native_handle(), address_.family(), ttl); !r)
      return fail_later(r.error().message());
  }
  if (!settings_.local_address.empty()) {
    auto local = base::IpAddress::parse(settings_.local_address);
    if (local) socket->bind(endpoint_of(*local, 0), ec);
    if (ec == boost::system::errc::address_not_available) {
      // The address may come up later (an interface still being configured).
      if (!local_address_warned_)
        local_.diagnostics->warn("Local address not available yet, retrying",
                                 {{"peer", address_.to_string()}, {"local_address", settings_.local_address}});
      local_address_warned_ = true;
      return fail_later("local address " + settings_.local_address + " not available");
    }
    if (ec) return fail_later("bind " + settings_.local_address + ": " + ec.message());
    local_address_warned_ = false;
  }
  connecting_ = socket;
  socket->async_connect(remote, boost::asio::bind_executor(strand_, [self = shared_from_this(),
                                                                    socket](boost::system::error_code ec) {
    if (self->connecting_ != socket) return;  // given up or replaced meanwhile
    self->connecting_.reset();
    if (ec) {
      self->note_error("connect: " + ec.message());
      self->dispatch({FsmEventKind::tcp_failed});
      return;
    }
    self->adopt(std::make_shared<Connection>(std::move(*socket), true));
    self->dispatch({FsmEventKind::tcp_connected});
  }));
}

void Session::adopt(std::shared_ptr<Connection> connection) {
  drop_candidate(std::nullopt);
  if (primary_) primary_->close();
  primary_ = std::move(connection);
  gate(*primary_);
  remote_open_.reset();
  negotiated_ = {};
  std::weak_ptr<Session> weak = shared_from_this();
  primary_->start([weak](Connection& c, Incoming in) {
    if (auto s = weak.lock()) s->on_incoming(c, std::move(in));
  });
}

void Session::gate(Connection& connection) {
  connection.set_read_gate([sink = local_.sink] { return !sink || sink->queued_updates() < kMaxQueuedUpdates; });
}

void Session::drop_candidate(std::optional<Notification> notification) {
  if (!candidate_) return;
  if (notification) candidate_->send(encode_notification(*notification));
  candidate_->close_after_flush();
  candidate_.reset();
}

void Session::on_incoming(Connection& connection, Incoming incoming) {
  if (candidate_ && &connection == candidate_.get()) return on_candidate(connection, std::move(incoming));
  if (!primary_ || &connection != primary_.get()) return;

  if (auto* broken = std::get_if<TransportError>(&incoming)) {
    note_error(broken->reason);
    return dispatch({FsmEventKind::tcp_failed});
  }
  if (auto* error = std::get_if<Notification>(&incoming)) {
    // What arrived could not be decoded: tell the peer why.
    local_.diagnostics->warn("Malformed message", {{"peer", address_.to_string()}, {"error", error->describe()}});
    pending_notification_ = *error;
    return dispatch({FsmEventKind::message_error, static_cast<std::uint8_t>(error->code), error->subcode});
  }
  auto& message = std::get<Message>(incoming);
  if (auto* open = std::get_if<Open>(&message)) {
    if (state_ == PeerState::opensent) return on_open(*open);
    return dispatch({FsmEventKind::open_received});  // an OPEN out of turn: FSM error
  }
  if (std::holds_alternative<Keepalive>(message)) return dispatch({FsmEventKind::keepalive_received});
  if (auto* update = std::get_if<Update>(&message)) {
    if (state_ != PeerState::established) return dispatch({FsmEventKind::update_received});
    dispatch({FsmEventKind::update_received});
    return on_update(std::move(*update));
  }
  if (auto* notification = std::get_if<Notification>(&message)) {
    auto text = describe(*notification);
    local_.diagnostics->info("Notification received", {{"peer", address_.to_string()}, {"notification", text}});
    note_notification("received " + text);
    return dispatch({FsmEventKind::notification_received});
  }
  if (auto* refresh = std::get_if<RouteRefresh>(&message)) {
    bool established = state_ == PeerState::established;
    dispatch({FsmEventKind::refresh_received});
    if (established && local_.sink) local_.sink->on_route_refresh(address_, refresh->family);
  }
}

void Session::on_candidate(Connection& connection, Incoming incoming) {
  (void)connection;
  auto* message = std::get_if<Message>(&incoming);
  auto* open = message ? std::get_if<Open>(message) : nullptr;
  if (!open) return drop_candidate(std::nullopt);
  if (auto bad = check_open(*open)) return drop_candidate(bad);
  // RFC 4271 section 6.8: the connection opened by the side with the higher
  // BGP identifier survives.
  bool keep_primary = state_ == PeerState::established || !primary_ || !primary_->outgoing() ||
                      local_.router_id > open->bgp_id;
  auto collision = Notification::make(ErrorCode::cease, cease::kConnectionCollisionResolution);
  local_.diagnostics->info("Connection collision",
                           {{"peer", address_.to_string()},
                            {"kept", keep_primary == (primary_ && primary_->outgoing()) ? "outgoing" : "incoming"}});
  if (keep_primary) return drop_candidate(collision);

  primary_->send(encode_notification(collision));
  primary_->close_after_flush();
  primary_ = std::move(candidate_);
  gate(*primary_);
  remote_open_ = *open;
  negotiated_ = negotiate(local_open(), *open);
  primary_->set_codec_options({negotiated_.four_octet_as, settings_.peer_as == local_.asn, negotiated_.max_message_size});
  if (state_ == PeerState::opensent) return dispatch({FsmEventKind::open_received});
  // OpenConfirm: the new connection needs its KEEPALIVE and timers.
  execute({PeerState::openconfirm, kSendKeepalive | kStartHold | kStartKeepalive}, state_);
}

std::optional<Notification> Session::check_open(const Open& open) const {
  if (open.asn() != settings_.peer_as) return Notification::make(ErrorCode::open_message, open_error::kBadPeerAs);
  if (settings_.peer_as == local_.asn && open.bgp_id == local_.router_id)
    return Notification::make(ErrorCode::open_message, open_error::kBadBgpIdentifier);
  return std::nullopt;
}

void Session::on_open(const Open& open) {
  if (auto bad = check_open(open)) {
    pending_notification_ = *bad;
    return dispatch({FsmEventKind::message_error, static_cast<std::uint8_t>(bad->code), bad->subcode});
  }
  remote_open_ = open;
  negotiated_ = negotiate(local_open(), open);
  primary_->set_codec_options({negotiated_.four_octet_as, settings_.peer_as == local_.asn, negotiated_.max_message_size});
  dispatch({FsmEventKind::open_received});
}

void Session::on_update(Update&& update) {
  for (const auto& issue : update.issues)
    local_.diagnostics->warn("Malformed UPDATE attribute", {{"peer", address_.to_string()}, {"reason", issue.reason}});
  // Only a limited peer's prefixes are kept here; the RIB counts the rest.
  bool limited = settings_.max_prefixes.has_value();
  if (limited) received_.apply(update);
  if (local_.sink) local_.sink->take_update(address_, std::move(update));
  if (limited && received_.total() > *settings_.max_prefixes) {
    // Down until reconfigured or reset, not a reconnect loop.
    exceeded_ = true;
    local_.diagnostics->warn("Max prefix exceeded",
                             {{"peer", address_.to_string()}, {"limit", *settings_.max_prefixes}});
    stop_session(Notification::make(ErrorCode::cease, cease::kMaxPrefixesReached));
    publish_snapshot();
  }
}

Open Session::local_open() const {
  Capabilities caps;
  caps.multiprotocol = settings_.families;
  caps.route_refresh = true;
  caps.four_octet_as = local_.asn;
  auto hold = static_cast<std::uint16_t>(std::min<std::int64_t>(settings_.timers.hold_time.count(), 65535));
  return Open::make(local_.asn, hold, local_.router_id, std::move(caps));
}

void Session::note_error(std::string text) {
  std::lock_guard lock(snapshot_mutex_);
  snapshot_.last_error = std::move(text);
}

void Session::note_notification(std::string text) {
  std::lock_guard lock(snapshot_mutex_);
  snapshot_.last_error = text;
  snapshot_.last_notification = std::move(text);
}

void Session::publish_snapshot() {
  std::lock_guard lock(snapshot_mutex_);
  snapshot_.settings = settings_;
  snapshot_.has_password = !settings_.password.empty();
  snapshot_.settings.password.clear();
  snapshot_.state = state_;
  snapshot_.negotiated = state_ == PeerState::established || state_ == PeerState::openconfirm
                             ? negotiated_.families
                             : std::vector<Family>{};
  snapshot_.counters.clear();
  for (auto family : snapshot_.negotiated) snapshot_.counters[family] = {};
  if (state_ != PeerState::established) snapshot_.last_established = base::zero_time();
  snapshot_.max_prefix_exceeded = exceeded_;
}

}  // namespace cvbgp::speaker::session

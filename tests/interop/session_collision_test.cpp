// Connection collisions against BIRD: both sides dial, twenty times over,
// for each order of the BGP identifiers. Each time exactly one session comes
// up, on the connection the identifier rule keeps, and every prefix arrives
// on both sides.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/speaker.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::speaker::interop_session_collision {
namespace {

const auto ctx = base::Context::background();

constexpr std::uint32_t kCollisionAs = 65550;

// An Established IPv4 TCP connection from /proc/net/tcp, ports in host order.
struct TcpLink {
  std::string local, remote;
  std::uint16_t local_port, remote_port;
};

std::string proc_address(const std::string& hex) {
  auto v = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));  // little-endian on x86
  return fmt::format("{}.{}.{}.{}", v & 0xff, v >> 8 & 0xff, v >> 16 & 0xff, v >> 24);
}

// Established connections whose local end is `a` and remote end is `b`.
std::vector<TcpLink> established_between(const std::string& a, const std::string& b) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::vector<TcpLink> links;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state != "01") continue;
    TcpLink l{proc_address(local.substr(0, 8)), proc_address(remote.substr(0, 8)),
              static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)),
              static_cast<std::uint16_t>(std::stoul(remote.substr(9), nullptr, 16))};
    if (l.local == a && l.remote == b) links.push_back(l);
  }
  return links;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A TCP relay in the path of our outgoing connections to BIRD: it accepts
// them at once, so our OPEN is sent, but while `hold` is set it connects
// onward (from our address) only once released. Our session waits in
// OpenSent meanwhile, so BIRD's own connection meets it: a collision.
class CollisionRelay {
 public:
  CollisionRelay(const std::string& listen_address, const std::string& from, const std::string& to,
                 std::uint16_t to_port)
      : from_(from), to_(to), to_port_(to_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = address_of(listen_address, 0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
  }
  ~CollisionRelay() {
    release();
    acceptor_.request_stop();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_ = {};
    for (auto& t : pumps_) t.request_stop();
    pumps_.clear();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void hold() { held_ = true; }
  void release() {
    held_ = false;
    held_.notify_all();
  }

 private:
  static sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  }

  void accept_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int ours = ::accept(listener_, nullptr, nullptr);
      if (ours < 0) continue;
      pumps_.emplace_back([this, ours](std::stop_token pump_stop) { relay_one(ours, pump_stop); });
    }
  }

  void relay_one(int ours, std::stop_token stop) {
    while (held_ && !stop.stop_requested()) held_.wait(true);
    int theirs = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = address_of(from_, 0), remote = address_of(to_, to_port_);
    if (::bind(theirs, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(theirs, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(theirs);
      ::close(ours);
      return;
    }
    pollfd p[2] = {{ours, POLLIN, 0}, {theirs, POLLIN, 0}};
    char buffer[16384];
    while (!stop.stop_requested()) {
      if (::poll(p, 2, 50) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0 || ::send(p[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) done = true;
      }
      if (done) break;
    }
    ::close(theirs);
    ::close(ours);
  }

  std::string from_, to_;
  std::uint16_t to_port_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> held_{false};
  std::vector<std::jthread> pumps_;  // before acceptor_ goes: only the acceptor adds
  std::jthread acceptor_;
};

struct CollisionCase {
  const char* name;
  std::string our_id, their_id;  // BGP identifiers
  bool ours_kept;                // our outgoing connection survives a collision
};

class Collision : public ::testing::TestWithParam<CollisionCase> {};

TEST_P(Collision, OneSessionSurvivesTwentyTimesAndNoPrefixIsLost) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "bird");
  const auto& c = GetParam();
  // Our speaker on .1 of the case's block, BIRD on .2.
  test::CaseLoopback loop{test::LoopbackNet::kInteropSessionCollision};
  const auto ours = loop.address(1), theirs = loop.address(2);
  auto sink = std::make_shared<test::MemoryLogSink>();
  Speaker speaker{sink};
  ASSERT_TRUE(speaker.start(ctx, {kCollisionAs, c.our_id, 0}));
  const auto our_port = speaker.listening_port();

  test::peers::DaemonConfig config;
  config.address = theirs;
  config.port = loop.port(0);
  config.asn = kCollisionAs;
  config.router_id = c.their_id;
  test::peers::Neighbor n;
  n.address = ours;
  n.port = our_port;
  n.asn = kCollisionAs;
  n.ipv6 = false;
  config.neighbors.push_back(n);
  config.routes = {{"10.123.1.0/24", {}, {}, {}}, {"10.123.2.0/24", {}, {}, {}}, {"10.123.3.0/24", {}, {}, {}}};
  auto bird = test::peers::start(test::peers::Kind::bird, config);

  Attributes local;
  local.origin = Origin::igp;
  local.next_hop = *base::IpAddress::parse(ours);
  local.local_pref = 100;
  for (auto prefix : {"10.124.1.0/24", "10.124.2.0/24"})
    ASSERT_TRUE(speaker.add_path(ctx, {kIpv4Unicast, PrefixKey::from(*base::Prefix::parse(prefix)), local}));

  PeerSettings p;
  p.address = theirs;
  p.peer_as = kCollisionAs;
  p.local_address = ours;
  CollisionRelay relay(theirs, ours, theirs, config.port);
  p.remote_port = relay.port();
  p.families = {kIpv4Unicast};
  p.timers.connect_retry = 300ms;
  p.timers.connect_retry_max = 600ms;
  ASSERT_TRUE(speaker.add_peer(ctx, p));

  auto info = [&] { return speaker.list_peers(ctx, theirs).value().front(); };
  auto bird_routes = [&] { return bird->received_routes().size(); };
  auto dump = [&] { return "\n--- ours:\n" + sink->text() + "\n--- theirs:\n" + bird->log(); };
  const std::string collision_note = "Connection collision";

  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // Both down; BIRD keeps trying to reach us every couple of seconds.
    auto down = p;
    down.shutdown = true;
    ASSERT_TRUE(speaker.update_peer(ctx, down));
    ASSERT_TRUE(test::peers::wait_until([&] { return !bird->session(ours).established; }, 10s)) << dump();
    ASSERT_TRUE(test::peers::wait_until([&] { return bird->session(ours).state == "Active"; }, 15s)) << dump();
    // We dial into the relay and wait in OpenSent until BIRD dials us.
    const auto notes_before = count_of(sink->text(), collision_note);
    const auto ups_before = count_of(sink->text(), "Peer up");
    relay.hold();
    ASSERT_TRUE(speaker.update_peer(ctx, p));
    bool collided = test::peers::wait_until([&] { return count_of(sink->text(), collision_note) > notes_before; }, 15s);
    relay.release();
    ASSERT_TRUE(collided) << "BIRD did not dial while we waited" << dump();

    ASSERT_TRUE(test::peers::wait_until(
        [&] { return info().state == PeerState::established && bird->session(ours).established; }, 20s))
        << dump();
    // The connection that carries the session: our own (into the relay) or
    // BIRD's (to our listener). The loser's close takes a moment.
    std::vector<TcpLink> ours_out, theirs_in;
    bool one = test::peers::wait_until(
        [&] {
          ours_out.clear();
          theirs_in.clear();
          for (const auto& l : established_between(ours, theirs)) {
            if (l.remote_port == relay.port()) ours_out.push_back(l);
            if (l.local_port == our_port) theirs_in.push_back(l);
          }
          return ours_out.size() + theirs_in.size() == 1;
        },
        5s);
    ASSERT_TRUE(one) << ours_out.size() << " of ours, " << theirs_in.size() << " of BIRD's" << dump();
    EXPECT_EQ(ours_out.size() == 1, c.ours_kept) << dump();
    EXPECT_TRUE(sink->text().find(c.ours_kept ? "kept=outgoing" : "kept=incoming") != std::string::npos);
    EXPECT_TRUE(test::peers::wait_until([&] { return info().counters[kIpv4Unicast].received == 3; }, 10s)) << dump();
    EXPECT_TRUE(test::peers::wait_until([&] { return bird_routes() == 2; }, 10s)) << dump();
    EXPECT_EQ(info().state, PeerState::established) << dump();
    EXPECT_EQ(count_of(sink->text(), "Peer up"), ups_before + 1) << "one establishment a round" << dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Bird, Collision,
                         ::testing::Values(CollisionCase{"ours_higher", "10.0.0.200", "10.0.0.100", true},
                                           CollisionCase{"theirs_higher", "10.0.0.100", "10.0.0.200", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::speaker::interop_session_collision

// The running daemon, central and edge, under hostile clients on loopback:
// fields Beast can't store, long trailers, over-long bodies, bodies with no
// credentials or sent to routes that take none, idle floods and slowloris
// from several addresses. After each the process is alive and /health
// answers a client on another address.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/daemon.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"

namespace cvbgp::test {
namespace {

using Clock = std::chrono::steady_clock;

// A raw client socket from `source` to 127.0.0.1:port; -1 when it can't connect.
class RawSocket {
 public:
  RawSocket(std::uint16_t port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in from{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {}, .sin_zero = {}};
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(RawSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  RawSocket& operator=(RawSocket&&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends what the socket takes at once; false once the peer is gone.
  bool send_some(std::string_view bytes, std::size_t& sent) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    return n > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  }

 private:
  int fd_ = -1;
};

std::size_t rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return 0;
}

// Room for the floods below in this process; false when the hard limit
// doesn't allow it.
bool raise_descriptor_limit() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::min<rlim_t>(files.rlim_max, 12000);
  ::setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur >= 6000;
}

// 512 connections from the case's addresses 1 … 4 (so the per-address cap
// admits them all) send `head` announcing 8 MiB, then push that body round
// robin for a bounded time. The peak growth of `pid`'s RSS in KiB.
std::size_t body_flood_growth(pid_t pid, std::uint16_t port, const CaseLoopback& loop, const std::string& head) {
  constexpr int kClients = 512;
  constexpr std::size_t kBody = 8 << 20;
  const std::string chunk(256 << 10, 'x');
  const std::size_t before = rss_kib(pid);
  EXPECT_GT(before, 0u);
  std::vector<RawSocket> clients;
  std::vector<std::size_t> sent(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(port, loop.address(i % 4 + 1));
    EXPECT_TRUE(clients.back().ok()) << i;
    EXPECT_TRUE(clients.back().send_all(head)) << i;
  }
  // The peak RSS is what counts; a connection the daemon closed stops taking.
  std::size_t peak = before;
  auto until = Clock::now() + 15s;
  for (int round = 0; round < 64 && Clock::now() < until; ++round) {
    bool any = false;
    for (int i = 0; i < kClients; ++i) {
      if (sent[i] >= kBody) continue;
      if (clients[i].send_some(std::string_view(chunk).substr(0, std::min(chunk.size(), kBody - sent[i])), sent[i]))
        any = true;
    }
    peak = std::max(peak, rss_kib(pid));
    if (!any) break;
  }
  return std::max(peak, rss_kib(pid)) - before;
}

// The body a head announces: 8,000,000 bytes.
std::string flood_head(const std::string& method, const std::string& target) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 8000000\r\n\r\n",
                     method, target);
}

// The case's addresses 1 … 5 open 1,000 connections each, one in five a
// slowloris that sends its head a byte a round, never finishing it; between
// rounds the address 7 asks for /health. How many of its 20 requests got 200.
int served_among_floods(std::uint16_t port, const CaseLoopback& loop) {
  std::vector<RawSocket> idle;
  std::vector<RawSocket> slow;
  for (int address = 1; address <= 5; ++address) {
    for (int i = 0; i < 1000; ++i) {
      RawSocket s(port, loop.address(address));
      if (!s.ok()) continue;
      if (i % 5 == 0) {
        if (s.send_all("GET /health HTTP/1.1\r\nX-A: ")) slow.push_back(std::move(s));
      } else {
        idle.push_back(std::move(s));
      }
    }
  }
  EXPECT_GE(idle.size() + slow.size(), 4500u);
  int served = 0;
  for (int round = 0; round < 20; ++round) {
    for (auto& s : slow) (void)s.send_all("a");
    HttpConnection sixth(port, 10s, loop.address(7));
    auto a = sixth.request("GET", "/health");
    if (a && a->status == 200) ++served;
  }
  return served;
}

class ListenerHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raise_descriptor_limit()) GTEST_SKIP() << "needs 6,000 descriptors";

    const std::string yaml =
        "logging:\n  format: json\n  level: info\n"
        "server:\n  router_id: 192.0.2.1\n  listen_port: -1\n"
        "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "metrics:\n  enabled: true\n  listen: 127.0.0.1:0\n";
    // ASan keeps freed blocks in a quarantine that RSS would count; the
    // figures here are the daemon's own.
    auto env = daemon_files(dir);
    env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    daemon = std::make_unique<Process>(
        Process::Options{.args = {daemon_path(), "-config", dir.write("config.yaml", yaml)}, .env = env});
    admin_port = bound_port(*daemon, "Admin API bound");
    ASSERT_NE(admin_port, 0) << daemon->err();
    metrics_port = bound_port(*daemon, "Prometheus metrics server bound");
    ASSERT_NE(metrics_port, 0) << daemon->err();
  }

  // The process runs and both listeners answer a client from another address.
  void expect_serving() {
    ASSERT_FALSE(daemon->wait(0ms).has_value()) << daemon->err();
    HttpConnection health(admin_port, 10s, other_client());
    auto a = health.request("GET", "/health");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    HttpConnection metrics(metrics_port, 10s, other_client());
    auto m = metrics.request("GET", "/metrics");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 200);
  }

  // Client addresses of the case's own: 1 … 4 share out the held bodies, 5
  // is the bystander that must still be served and 6 the attacker; the
  // floods from five addresses take 1 … 5 and are watched from 7.
  std::string other_client() const { return loop.address(5); }

  CaseLoopback loop{LoopbackNet::kCmdListenerHardening};
  TempDir dir;
  std::uint16_t admin_port = 0;
  std::uint16_t metrics_port = 0;
  std::unique_ptr<Process> daemon;
};

TEST_F(ListenerHardening, OversizedFieldsAndBodiesEndOnlyTheirConnection) {
  // A chunked body the route reads, so its trailer is parsed: the public
  // adoption confirm on the admin listener. The metrics listener has no
  // route that takes a body: nothing of it is read (200 for its GET, 404 for
  // a POST).
  auto chunked = [](const std::string& request_line, const std::string& trailer) {
    return request_line + "\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n" + trailer + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string raw;
    int status;
  };
  for (auto [listener, port, get, read, trailer_too_long, post, too_long] :
       {std::tuple{"admin", admin_port, "/health", "POST /adopt/not-a-token/confirm HTTP/1.1", 431, "/api/peers", 413},
        std::tuple{"metrics", metrics_port, "/metrics", "GET /metrics HTTP/1.1", 200, "/metrics", 404}}) {
    const std::vector<Case> cases = {
        {"header value of 65,534 bytes", "GET /health HTTP/1.1\r\nX-Big: " + std::string(65534, 'v') + "\r\n\r\n", 431},
        {"header name of 65,534 bytes", "GET /health HTTP/1.1\r\n" + std::string(65534, 'n') + ": v\r\n\r\n", 431},
        {"header value of 200,000 bytes", "GET /health HTTP/1.1\r\nX-Big: " + std::string(200000, 'v') + "\r\n\r\n", 431},
        {"chunked trailer of 65,534 bytes", chunked(read, "X-T: " + std::string(65534, 't')), trailer_too_long},
        {"chunked trailer of 2 MB in small fields", chunked(read, [] {
           std::string t;
           for (int i = 0; i < 40; ++i) t += fmt::format("X-T{}: {}\r\n", i, std::string(50000, 't'));
           return t.substr(0, t.size() - 2);
         }()),
         trailer_too_long},
        {"Content-Length over the limit", fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", post, 64 << 20),
         too_long},
        {"Content-Length of a petabyte", fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: 1{:015}\r\n\r\n", post, 0),
         too_long},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(listener) + ": " + c.name);
      HttpConnection conn(port, 10s);
      ASSERT_TRUE(conn.send_raw(c.raw));
      auto a = conn.read_answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, c.status);
      expect_serving();
    }
  }
  EXPECT_EQ(daemon->err().find("terminate called"), std::string::npos) << daemon->err();
}

TEST_F(ListenerHardening, BodiesNoOneMayOrNeedSendAreNotBuffered) {
  struct Case {
    std::string method;
    std::string target;
    int status;  // the answer to the head alone; 0: the route's own
  };
  const std::vector<Case> cases = {
      {"GET", "/health", 200},                      // takes no body
      {"GET", "/update/binary", 0},                 // a download takes none either
      {"POST", "/adopt/not-a-token/confirm", 413},  // public: a small limit
      {"POST", "/api/peers", 401},                  // no credentials
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const std::string head = flood_head(c.method, c.target);
    HttpConnection probe(admin_port, 10s, other_client());
    ASSERT_TRUE(probe.send_raw(head));
    auto a = probe.read_answer(c.target == "/update/binary");  // its head only
    ASSERT_TRUE(a);
    if (c.status != 0) {
      EXPECT_EQ(a->status, c.status);
    }
    EXPECT_EQ(a->header("connection"), "close");

    const std::size_t growth = body_flood_growth(daemon->pid(), admin_port, loop, head);
    EXPECT_LT(growth, 64u << 10) << "RSS grew by " << growth << " KiB";
    expect_serving();
  }
}

TEST_F(ListenerHardening, IdleFloodsAndSlowlorisFromOneAddressLeaveOthersServed) {
  // The attacker's address is the case's own: thousands of its ports held
  // on a shared address would crowd other tests' outgoing connections.
  const std::string attacker = loop.address(6);
  // 5,000 connections that never send a byte.
  {
    std::vector<RawSocket> idle;
    for (int i = 0; i < 5000; ++i) {
      idle.emplace_back(admin_port, attacker);
      if (!idle.back().ok()) {
        idle.pop_back();
        break;
      }
    }
    EXPECT_GE(idle.size(), 4000u);
    expect_serving();
  }
  // Slowloris: headers one byte at a time, never finished.
  std::vector<RawSocket> slow;
  for (int i = 0; i < 300; ++i) {
    slow.emplace_back(admin_port, attacker);
    if (!slow.back().ok() || !slow.back().send_all("GET /health HTTP/1.1\r\nX-A: ")) slow.pop_back();
  }
  EXPECT_GE(slow.size(), 250u);
  for (int second = 0; second < 4; ++second) {
    for (auto& s : slow) (void)s.send_all("a");
    expect_serving();
    std::this_thread::sleep_for(1s);
  }
}

TEST_F(ListenerHardening, FiveAddressesOfIdleAndSlowConnectionsLeaveASixthServed) {
  EXPECT_EQ(served_among_floods(admin_port, loop), 20);
  expect_serving();
}

// The edge's API listener, the same server code with its own routes.
class EdgeListenerHardening : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raise_descriptor_limit()) GTEST_SKIP() << "needs 6,000 descriptors";
    const std::string yaml = fmt::format(
        "mode: edge\n"
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65550\n  router_id: 192.0.2.2\n  listen_port: -1\n"
        "edge:\n  name: Hardened edge\n  short_name: hrd1\n  location: loopback\n"
        "  central_secret: \"edge-secret-value\"\n  api_listen: 127.0.0.1:0\n  state_path: {}\n",
        dir.file("edge-state.json"));
    auto env = daemon_files(dir);
    env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    daemon = std::make_unique<Process>(
        Process::Options{.args = {daemon_path(), "-config", dir.write("config.yaml", yaml)}, .env = env});
    api_port = bound_port(*daemon, "Edge API bound");
    ASSERT_NE(api_port, 0) << daemon->err();
  }

  void expect_serving() {
    ASSERT_FALSE(daemon->wait(0ms).has_value()) << daemon->err();
    HttpConnection health(api_port, 10s, loop.address(5));
    auto a = health.request("GET", "/health");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }

  CaseLoopback loop{LoopbackNet::kCmdListenerHardening};
  TempDir dir;
  std::uint16_t api_port = 0;
  std::unique_ptr<Process> daemon;
};

TEST_F(EdgeListenerHardening, BodiesNoOneMayOrNeedSendAreNotBuffered) {
  // 8,000,000 bytes are over the edge's limit of 1 MiB: 413 before the guard.
  for (const auto& [method, target, status] : {std::tuple{"GET", "/health", 200}, std::tuple{"POST", "/api/peers", 413}}) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const std::string head = flood_head(method, target);
    HttpConnection probe(api_port, 10s, loop.address(5));
    ASSERT_TRUE(probe.send_raw(head));
    auto a = probe.read_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, status);
    EXPECT_EQ(a->header("connection"), "close");

    const std::size_t growth = body_flood_growth(daemon->pid(), api_port, loop, head);
    EXPECT_LT(growth, 64u << 10) << "RSS grew by " << growth << " KiB";
    expect_serving();
  }
}

TEST_F(EdgeListenerHardening, FiveAddressesOfIdleAndSlowConnectionsLeaveASixthServed) {
  EXPECT_EQ(served_among_floods(api_port, loop), 20);
  expect_serving();
}

}  // namespace
}  // namespace cvbgp::test

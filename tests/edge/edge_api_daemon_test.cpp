// The edge API of the built daemon in edge mode: the guard as a caller meets
// it, and a daemon whose API port is taken running on without its API.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

// The edge on the case's own address; its API on port 0 unless a test hands
// it a taken port.
struct EdgeDaemon {
  CaseLoopback loop{LoopbackNet::kEdgeApiDaemon};
  // Initialised from loop, so it has to stay declared after it.
  const std::string ip = loop.address(1);
  TempDir dir;
  std::uint16_t api_port = 0;
  int bgp_port = -1;  // no BGP listener unless a test needs one
  std::unique_ptr<Process> process;

  // With no taken port the API is configured on port 0 and the constructor waits for the daemon's
  // own output to learn the real one. With a taken port there is no bound port to read, so
  // api_port keeps the value given.
  explicit EdgeDaemon(const std::string& secret, std::optional<std::uint16_t> taken_api_port = std::nullopt) {
    if (taken_api_port) {
      api_port = *taken_api_port;
      // The BGP listener binds every address: a port of the case's own.
      bgp_port = loop.port(0);
    }
    // Argument 0, the case's address, serves both as router id and as the API's listen address.
    // The state file lies in dir, so each EdgeDaemon begins without saved customers.
    process = start_daemon(dir, fmt::format("mode: edge\n"
                                            "logging:\n  format: json\n  level: info\n"
                                            "server:\n  asn: 65550\n  router_id: {0}\n  listen_port: {1}\n"
                                            "edge:\n  name: Daemon edge\n  short_name: dmn1\n  location: loopback\n"
                                            "  central_secret: \"{2}\"\n  api_listen: {0}:{3}\n  state_path: {4}\n",
                                            ip, bgp_port, secret, api_port, dir.file("edge-state.json")));
    if (!taken_api_port) api_port = bound_port(*process, "Edge API bound");
  }
  // The daemon is stopped and waited for here, in the body, so it has had its time to exit before
  // the members, among them its directory, are destroyed.
  ~EdgeDaemon() {
    process->signal(SIGTERM);
    process->wait(20s);
  }

  // Says nothing about the API: the line is also expected when the API port is taken.
  bool started() { return process->wait_for_output("Edge RR started", kStartWait); }

  // Opens a new connection per call. A secret of nullopt sends no header at all, while "" sends an
  // empty one; the guard has to refuse both. An empty result means that no HTTP answer came.
  std::optional<HttpAnswer> call(std::string_view method, std::string_view target, std::optional<std::string> secret,
                                 std::string body = {}) {
    HttpConnection c(api_port, 5s, {}, ip);
    std::vector<std::pair<std::string, std::string>> headers;
    if (secret) headers.emplace_back("X-Edge-Secret", *secret);
    return c.request(method, target, headers, std::move(body));
  }
};

TEST(EdgeApiDaemon, GuardAdmitsOnlyTheExactSecretAndHealthIsOpen) {
  const std::string secret = "s3cr3t-edge-value";
  EdgeDaemon edge(secret);
  ASSERT_TRUE(edge.started()) << edge.process->err();
  // The start line alone does not prove that the API answers yet, so the open route is polled
  // first.
  ASSERT_TRUE(eventually([&] { return edge.call("GET", "/health", std::nullopt).has_value(); }, 10s))
      << edge.process->err();
  EXPECT_TRUE(edge.process->wait_for_output("Edge API listening", kLineWait));

  auto health = edge.call("GET", "/health", std::nullopt);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto h = base::Json::parse(health->body, nullptr, false);
  EXPECT_EQ(h.value("name", ""), "dmn1");
  EXPECT_EQ(h.value("mode", ""), "edge");

  struct Case {
    const char* name;
    std::optional<std::string> header;
    int want;
  } cases[] = {
      {"no header", std::nullopt, 401},
      {"empty header", "", 401},
      {"last character changed", secret.substr(0, secret.size() - 1) + "X", 401},
      {"prefix", secret.substr(0, 5), 401},
      {"exact", secret, 200},
  };
  for (const auto& c : cases) {
    auto r = edge.call("GET", "/api/status", c.header);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.want) << c.name << ": " << r->body;
    if (c.want == 200) {
      auto s = base::Json::parse(r->body, nullptr, false);
      EXPECT_EQ(s.value("name", ""), "dmn1");
      // The default of -1 tells a missing count from a real zero.
      EXPECT_EQ(s.value("customers", -1), 0);
    }
  }
}

TEST(EdgeApiDaemon, WithoutASecretEveryApiRouteIsRefused) {
  EdgeDaemon edge("");
  ASSERT_TRUE(edge.started()) << edge.process->err();
  ASSERT_TRUE(eventually([&] { return edge.call("GET", "/health", std::nullopt).has_value(); }, 10s));
  for (auto [method, path] : {std::pair{"GET", "/api/status"}, std::pair{"GET", "/api/peers"},
                              std::pair{"POST", "/api/peers"}, std::pair{"GET", "/api/prefixes"},
                              std::pair{"DELETE", "/api/prefixes/x"}}) {
    // An empty configured secret equals an empty header, so a plain comparison would let that
    // request in. Both forms must get 401.
    for (std::optional<std::string> header : {std::optional<std::string>(), std::optional<std::string>("")}) {
      auto r = edge.call(method, path, header, "{}");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401) << method << " " << path;
      EXPECT_EQ(r->body, R"({"error":"invalid secret"})");
    }
  }
  EXPECT_EQ(edge.call("GET", "/health", std::nullopt)->status, 200);
}

TEST(EdgeApiDaemon, ATakenApiPortIsLoggedAndBgpGoesOn) {
  boost::asio::io_context io;
  const std::string ip = CaseLoopback(LoopbackNet::kEdgeApiDaemon).address(1);
  // Port 0 lets the system pick a free port. The acceptor stays open until the test ends, so the
  // daemon, configured with the same address and port, cannot bind it.
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address(ip), 0});
  EdgeDaemon edge("secret", holder.local_endpoint().port());
  ASSERT_TRUE(edge.started()) << edge.process->err();
  EXPECT_TRUE(edge.process->wait_for_output("Edge API failed", kLineWait)) << edge.process->err();
  // The BGP listener still takes connections and the daemon stops cleanly.
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address(ip), static_cast<std::uint16_t>(edge.bgp_port)}, ec);
  EXPECT_FALSE(ec) << ec.message() << edge.process->err();
  edge.process->signal(SIGTERM);
  // The exit status must be 0 although the API never came up.
  EXPECT_EQ(edge.process->wait(20s), 0) << edge.process->err();
}

}  // namespace
}  // namespace cvbgp::test

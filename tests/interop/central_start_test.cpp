// The daemon started in central mode as a process, with BIRD as one of its
// configured iBGP neighbours and a second entry that cannot be added.
#include <signal.h>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_test_client.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"

namespace cvbgp::test {
namespace {

using namespace std::chrono_literals;
using peers::Kind;
using peers::wait_until;

constexpr std::uint16_t kOurPort = 32630, kBirdPort = 32631;

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

std::vector<nlohmann::json> lines_with(const std::string& text, const std::string& message) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.value("message", "") == message) out.push_back(j);
  }
  return out;
}

TEST(CentralStart, ConfiguredIbgpNeighborsAndMetrics) {
  if (!peers::available(Kind::bird)) GTEST_SKIP() << "BIRD is not installed";
  peers::DaemonConfig config;
  config.address = "127.0.201.2";
  config.port = kBirdPort;
  config.asn = 65550;
  config.neighbors.push_back({.address = "127.0.201.1", .port = kOurPort, .asn = 65550});
  config.routes = {{"10.63.1.0/24", {}, {}, {}}, {"10.63.2.0/24", {}, {}, {}}};
  auto bird = peers::start(Kind::bird, config);

  TempDir dir;
  auto metrics_port = free_port();
  auto path = dir.write("config.yaml", "logging:\n  format: json\n  level: info\n"
                                       "server:\n  router_id: 127.0.201.1\n  listen_port: " +
                                           std::to_string(kOurPort) +
                                           "\n"
                                           "route_reflector:\n  enabled: true\n  cluster_id: 127.0.201.1\n"
                                           "ibgp_neighbors:\n"
                                           "  - ip: 127.0.201.2\n    name: bird\n    description: BIRD client\n"
                                           "  - ip: 300.1.2.3\n    name: broken\n"
                                           "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
                                           "metrics:\n  enabled: true\n  listen: 127.0.0.1:" +
                                           std::to_string(metrics_port) + "\n");
  Process daemon({.args = {binary_dir() + "/src/cmd/cv-bgp/cv-bgp", "-config", path}});
  ASSERT_TRUE(daemon.wait_for_output("Central RR started", 20s)) << daemon.err();

  auto failed = lines_with(daemon.err(), "Failed to add iBGP neighbor");
  ASSERT_EQ(failed.size(), 1u) << daemon.err();
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(failed[0]["ip"], "300.1.2.3");
  EXPECT_FALSE(failed[0].value("error", "").empty());

  EXPECT_TRUE(bird->wait_established("127.0.201.1", 30s)) << daemon.err() << "\n--- bird:\n" << bird->log();

  // The first collection comes one period (15 s) after start.
  const std::string status =
      "bgp_peer_status{peer_ip=\"127.0.201.2\",peer_asn=\"65550\",peer_type=\"internal\",name=\"bird\"} 1\n";
  std::string body;
  EXPECT_TRUE(wait_until(
      [&] {
        auto a = http_request(metrics_port, "GET", "/metrics");
        body = a ? a->body : "";
        return body.find(status) != std::string::npos;
      },
      40s))
      << body << daemon.err();
  // The entry that failed has no series.
  EXPECT_EQ(body.find("300.1.2.3"), std::string::npos);

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0) << daemon.err();
}

}  // namespace
}  // namespace cvbgp::test

// The metrics exporter over the BGP server and the real speaker, with BIRD as
// an iBGP client on loopback: what a scraper sees after a collection.
#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "bgp/server.hpp"
#include "cmd/cv-bgp/bgp_neighbor_source.hpp"
#include "metrics/exporter.hpp"
#include "speaker/speaker.hpp"
#include "support/free_port.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::metrics {
namespace {

namespace asio = boost::asio;

constexpr std::uint32_t kLocalAs = 65550;
constexpr std::uint16_t kOurPort = 32620, kBirdPort = 32621;
const char* const kOurs = "127.0.200.1";
const char* const kBird = "127.0.200.2";


TEST(MetricsInterop, BirdPeerSeriesAfterOneCollection) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "BIRD");
  test::LogCapture logs{base::log::Level::info};
  auto ctx = base::Context::background().with_cancel();
  auto sink = std::make_shared<test::MemoryLogSink>();
  auto speaker = std::make_shared<speaker::Speaker>(sink);
  ASSERT_TRUE(speaker->start(ctx, {kLocalAs, kOurs, kOurPort}));
  bgp::Server server({.asn = kLocalAs, .router_id = kOurs, .cluster_id = kOurs, .rr_enabled = true}, speaker,
                     [speaker] { return speaker->stop(base::Context::background()); });
  ASSERT_TRUE(server.add_ibgp_neighbor(ctx, kBird, "bird", "BIRD client"));

  test::peers::DaemonConfig config;
  config.address = kBird;
  config.port = kBirdPort;
  config.asn = kLocalAs;
  config.neighbors.push_back({.address = kOurs, .port = kOurPort, .asn = kLocalAs});
  config.routes = {{"10.62.1.0/24", {}, {}, {}}, {"10.62.2.0/24", {}, {}, {}}, {"2001:db8:62::/48", {}, {}, {}}};
  auto bird = test::peers::start(test::peers::Kind::bird, config);
  auto dump = [&] { return "\n--- speaker:\n" + sink->text() + "\n--- bird:\n" + bird->log(); };

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  cmd::BgpNeighborSource source(server);
  Exporter exporter;
  auto port = test::free_port();
  exporter.start(io.get_executor(), ctx, source, {.listen = "127.0.0.1:" + std::to_string(port), .period = 1s});

  const std::string labels = "peer_ip=\"127.0.200.2\",peer_asn=\"65550\"";
  const std::string established =
      "bgp_peer_status{" + labels + ",peer_type=\"internal\",name=\"bird\"} 1\n";
  const std::string prefixes = "bgp_peer_prefixes_received{" + labels + ",family=\"ipv4\"} 3\n";
  std::string body;
  bool seen = test::peers::wait_until(
      [&] {
        auto a = test::http_request(port, "GET", "/metrics");
        body = a && a->status == 200 ? a->body : "";
        return body.find(established) != std::string::npos && body.find(prefixes) != std::string::npos;
      },
      45s);
  EXPECT_TRUE(seen) << body << dump();
  EXPECT_NE(body.find("bgp_peers_total{status=\"established\"} 1\n"), std::string::npos) << body;
  EXPECT_NE(body.find("bgp_peers_total{status=\"down\"} 0\n"), std::string::npos) << body;
  EXPECT_NE(body.find("bgp_peer_uptime_seconds{" + labels + "} "), std::string::npos) << body;
  EXPECT_EQ(body.find("bgp_routes_total"), std::string::npos);
  auto other = test::http_request(port, "GET", "/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  // BIRD goes away: the next passes show the session down, the series stay.
  bird.reset();
  EXPECT_TRUE(test::peers::wait_until(
      [&] {
        auto a = test::http_request(port, "GET", "/metrics");
        body = a ? a->body : "";
        return body.find("bgp_peers_total{status=\"down\"} 1\n") != std::string::npos;
      },
      45s))
      << body;
  EXPECT_NE(body.find("bgp_peer_status{" + labels + ",peer_type=\"internal\",name=\"bird\"} 0\n"), std::string::npos)
      << body;

  ctx.cancel();
  server.stop();
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace cvbgp::metrics

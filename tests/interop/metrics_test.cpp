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
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"
#include "support/memory_log_sink.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/require_program.hpp"

namespace cvbgp::metrics::interop_metrics {
namespace {

namespace asio = boost::asio;

// Takes one BGP peer from session up to session down and checks the metrics text at both points.
// BIRD's routes and session state reach the speaker, the server hands them on through
// BgpNeighborSource, and the exporter collects from that source on a period and serves the result
// over HTTP. Collection runs on its own clock, so the test polls until the expected series appear.
// The speaker has to start before BIRD is configured, because its listening port is known only
// then.
constexpr std::uint32_t kLocalAs = 65550;

// The speaker on .1 of the case's block, BIRD on .2, the exporter on .3.
TEST(MetricsInterop, BirdPeerSeriesAfterOneCollection) {
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "BIRD");
  test::CaseLoopback loop{test::LoopbackNet::kInteropMetrics};
  const auto ours = loop.address(1), bird_ip = loop.address(2), exporter_host = loop.address(3);
  test::LogCapture logs{base::log::Level::info};
  auto ctx = base::Context::background().with_cancel();
  auto sink = std::make_shared<test::MemoryLogSink>();
  auto speaker = std::make_shared<speaker::Speaker>(sink);
  ASSERT_TRUE(speaker->start(ctx, {kLocalAs, ours, 0}));
  const auto our_port = speaker->listening_port();
  // The callback holds its own shared_ptr, so the speaker exists for as long as the server may
  // call it.
  bgp::Server server({.asn = kLocalAs, .router_id = ours, .cluster_id = ours, .rr_enabled = true}, speaker,
                     [speaker] { return speaker->stop(base::Context::background()); });
  ASSERT_TRUE(server.add_ibgp_neighbor(ctx, bird_ip, "bird", "BIRD client"));

  test::peers::DaemonConfig config;
  config.address = bird_ip;
  config.port = loop.port(0);
  config.asn = kLocalAs;
  config.neighbors.push_back({.address = ours, .port = our_port, .asn = kLocalAs});
  config.routes = {{"10.62.1.0/24", {}, {}, {}}, {"10.62.2.0/24", {}, {}, {}}, {"2001:db8:62::/48", {}, {}, {}}};
  auto bird = test::peers::start(test::peers::Kind::bird, config);
  auto dump = [&] { return "\n--- speaker:\n" + sink->text() + "\n--- bird:\n" + bird->log(); };

  asio::io_context io;
  // Without the guard io.run() would return at once if the thread got there before the exporter
  // had queued any work.
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  cmd::BgpNeighborSource source(server);
  Exporter exporter;
  const auto port = loop.port(1);
  exporter.start(io.get_executor(), ctx, source, {.listen = exporter_host + ":" + std::to_string(port), .period = 1s});
  auto scrape = [&](std::string_view target) {
    return test::HttpConnection(port, 5s, {}, exporter_host).request("GET", target);
  };

  const std::string labels = "peer_ip=\"" + bird_ip + "\",peer_asn=\"65550\"";
  const std::string established =
      "bgp_peer_status{" + labels + ",peer_type=\"internal\",name=\"bird\"} 1\n";
  // BIRD announces two IPv4 prefixes and one IPv6 prefix; the expected value is their sum, 2 + 1 =
  // 3, under the ipv4 label.
  const std::string prefixes = "bgp_peer_prefixes_received{" + labels + ",family=\"ipv4\"} 3\n";
  std::string body;
  bool seen = test::peers::wait_until(
      [&] {
        auto a = scrape("/metrics");
        // A failed or non-200 scrape clears the text, so an older body can't satisfy the search;
        // both series must be in the same answer.
        body = a && a->status == 200 ? a->body : "";
        return body.find(established) != std::string::npos && body.find(prefixes) != std::string::npos;
      },
      45s);
  EXPECT_TRUE(seen) << body << dump();
  EXPECT_NE(body.find("bgp_peers_total{status=\"established\"} 1\n"), std::string::npos) << body;
  EXPECT_NE(body.find("bgp_peers_total{status=\"down\"} 0\n"), std::string::npos) << body;
  EXPECT_NE(body.find("bgp_peer_uptime_seconds{" + labels + "} "), std::string::npos) << body;
  EXPECT_EQ(body.find("bgp_routes_total"), std::string::npos);
  auto other = scrape("/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);

  // BIRD goes away: the next passes show the session down, the series stay.
  bird.reset();
  EXPECT_TRUE(test::peers::wait_until(
      [&] {
        auto a = scrape("/metrics");
        body = a ? a->body : "";
        return body.find("bgp_peers_total{status=\"down\"} 1\n") != std::string::npos;
      },
      45s))
      << body;
  EXPECT_NE(body.find("bgp_peer_status{" + labels + ",peer_type=\"internal\",name=\"bird\"} 0\n"), std::string::npos)
      << body;

  ctx.cancel();
  server.stop();
  // The loop is stopped and its thread joined before the locals are destroyed, so no handler runs
  // while the exporter or the source goes away. A std::thread still joinable at its destruction
  // would end the process.
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace cvbgp::metrics::interop_metrics

#include "metrics/collector.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace cvbgp::metrics {
namespace {

class FakeSource : public NeighborSource {
 public:
  base::Result<std::vector<NeighborSample>> list_neighbors(const base::Context&) override {
    if (fail) return base::fail("bgp server stopped");
    return neighbors;
  }
  std::vector<NeighborSample> neighbors;
  bool fail = false;
};

class CollectorTest : public ::testing::Test {
 protected:
  Registry registry;
  BgpMetrics metrics{registry};
  FakeSource source;
  Collector collector{metrics, source};
  base::Context ctx = base::Context::background();
};

TEST_F(CollectorTest, BeforeTheFirstPassOnlyPlainMetrics) {
  std::string text = registry.expose();
  EXPECT_EQ(text.find("bgp_peer_status"), std::string::npos);
  EXPECT_EQ(text.find("bgp_peers_total"), std::string::npos);
  EXPECT_EQ(text.find("bgp_routes_total"), std::string::npos);
  EXPECT_NE(text.find("bgp_tavrin_sync_errors_total 0\n"), std::string::npos);
  EXPECT_NE(text.find("bgp_tavrin_sync_duration_seconds_bucket{le=\"10\"} 0\n"), std::string::npos);
}

TEST_F(CollectorTest, NoNeighborsGivesZeroTotals) {
  collector.collect(ctx);
  EXPECT_NE(registry.expose().find("bgp_peers_total{status=\"down\"} 0\nbgp_peers_total{status=\"established\"} 0\n"),
            std::string::npos);
}

TEST_F(CollectorTest, PassCopiesNeighborState) {
  source.neighbors = {
      {"192.0.2.2", 65001, "customer", "cust-a", "established", 120, 42},
      {"2001:db8::2", 65002, "upstream", "up-b", "openconfirm", 0, 7},
  };
  collector.collect(ctx);
  auto& m = metrics;
  EXPECT_EQ(m.peer_status.value({"192.0.2.2", "65001", "customer", "cust-a"}), 1);
  EXPECT_EQ(m.peer_status.value({"2001:db8::2", "65002", "upstream", "up-b"}), 0);
  EXPECT_EQ(m.peer_uptime_seconds.value({"192.0.2.2", "65001"}), 120);
  // IPv6 sessions report under "ipv4" as well.
  EXPECT_EQ(m.peer_prefixes_received.value({"2001:db8::2", "65002", "ipv4"}), 7);
  EXPECT_EQ(m.peers_total.value({"established"}), 1);
  EXPECT_EQ(m.peers_total.value({"down"}), 1);

  // A neighbour that leaves keeps its last series.
  source.neighbors.pop_back();
  collector.collect(ctx);
  EXPECT_NE(registry.expose().find("bgp_peer_status{peer_ip=\"2001:db8::2\""), std::string::npos);
  EXPECT_EQ(m.peers_total.value({"down"}), 0);
}

TEST_F(CollectorTest, FailedListingChangesNothing) {
  source.neighbors = {{"192.0.2.2", 65001, "customer", "a", "established", 5, 1}};
  collector.collect(ctx);
  test::LogCapture capture;
  source.fail = true;
  source.neighbors.clear();
  collector.collect(ctx);
  EXPECT_EQ(metrics.peers_total.value({"established"}), 1);
  auto lines = capture.with_message("Failed to collect metrics");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["error"], "bgp server stopped");
}

}  // namespace
}  // namespace cvbgp::metrics

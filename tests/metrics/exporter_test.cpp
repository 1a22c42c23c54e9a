// The exporter as a scraper sees it: a real listener on loopback, the
// collection loop over a fake BGP server.
#include "metrics/exporter.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "metrics/listener.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"

namespace cvbgp::metrics {
namespace {

namespace asio = boost::asio;

// Counts the collector's passes over the neighbours.
class CountingSource : public NeighborSource {
 public:
  base::Result<std::vector<NeighborSample>> list_neighbors(const base::Context&) override {
    std::lock_guard lock(mu);
    ++passes;
    return neighbors;
  }
  std::mutex mu;
  std::vector<NeighborSample> neighbors;
  std::atomic<int> passes = 0;
};

class ExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    root.cancel();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  void start(const std::string& listen, std::chrono::milliseconds period) {
    exporter.start(io.get_executor(), root, source, {.listen = listen, .period = period});
  }
  // Serves on 127.0.0.1:0: the port the "bound" line names, 0 when none came.
  std::uint16_t start_on_port_zero(std::chrono::milliseconds period) {
    start("127.0.0.1:0", period);
    std::string addr;
    test::peers::wait_until(
        [&] {
          auto bound = capture.with_message("Prometheus metrics server bound");
          if (!bound.empty()) addr = bound.front().value("addr", "");
          return !addr.empty();
        },
        10s);
    if (!addr.starts_with("127.0.0.1:")) return 0;
    return static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  }
  std::optional<test::HttpAnswer> get(std::uint16_t port, std::string_view method, std::string_view path) {
    std::optional<test::HttpAnswer> answer;
    test::peers::wait_until([&] { return (answer = test::http_request(port, method, path)).has_value(); }, 5s);
    return answer;
  }

  test::LogCapture capture;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
  base::Context root = base::Context::background().with_cancel();
  CountingSource source;
  Exporter exporter;
};

TEST_F(ExporterTest, OnlyGetMetricsIsServed) {
  auto port = start_on_port_zero(1h);
  ASSERT_NE(port, 0);
  auto ok = get(port, "GET", "/metrics");
  ASSERT_TRUE(ok) << "listener did not come up";
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->header("content-type"), kExpositionContentType);

  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/metrics?name[]=x", 200}, {"GET", "/other", 404},   {"GET", "/", 404},
      {"GET", "/metrics/", 404},         {"GET", "/metricsx", 404}, {"POST", "/metrics", 404},
      {"HEAD", "/metrics", 404},
  };
  for (const auto& c : cases) {
    auto a = test::http_request(port, c.method, c.path);
    ASSERT_TRUE(a) << c.method << " " << c.path;
    EXPECT_EQ(a->status, c.status) << c.method << " " << c.path;
  }
  auto lines = capture.with_message("Prometheus metrics server listening");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["addr"], "127.0.0.1:0");
  auto bound = capture.with_message("Prometheus metrics server bound");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0]["level"], "info");
  EXPECT_EQ(bound[0]["addr"], "127.0.0.1:" + std::to_string(port));
}

TEST_F(ExporterTest, PeerSeriesAppearWithTheFirstPassOnly) {
  source.neighbors = {{"192.0.2.2", 65001, "customer", "cust \"a\"", "established", 30, 12}};
  auto port = start_on_port_zero(300ms);
  ASSERT_NE(port, 0);
  auto before = get(port, "GET", "/metrics");
  ASSERT_TRUE(before);
  if (source.passes == 0) {
    EXPECT_EQ(before->body.find("bgp_peer_status{"), std::string::npos);
    EXPECT_EQ(before->body.find("bgp_peers_total{"), std::string::npos);
  }
  EXPECT_NE(before->body.find("bgp_tavrin_sync_errors_total 0\n"), std::string::npos);

  ASSERT_TRUE(test::peers::wait_until([&] { return source.passes > 0; }, 10s));
  std::string body;
  ASSERT_TRUE(test::peers::wait_until(
      [&] {
        auto a = test::http_request(port, "GET", "/metrics");
        body = a ? a->body : "";
        return body.find("bgp_peers_total{status=\"established\"} 1\n") != std::string::npos;
      },
      10s))
      << body;
  for (const char* line : {
           "bgp_peer_status{peer_ip=\"192.0.2.2\",peer_asn=\"65001\",peer_type=\"customer\",name=\"cust \\\"a\\\"\"} 1\n",
           "bgp_peer_uptime_seconds{peer_ip=\"192.0.2.2\",peer_asn=\"65001\"} 30\n",
           "bgp_peer_prefixes_received{peer_ip=\"192.0.2.2\",peer_asn=\"65001\",family=\"ipv4\"} 12\n",
           "bgp_peers_total{status=\"down\"} 0\n",
           "promhttp_metric_handler_requests_total{code=\"200\"} ",
           "# TYPE process_resident_memory_bytes gauge\n",
       })
    EXPECT_NE(body.find(line), std::string::npos) << line << "\n" << body;
  EXPECT_EQ(body.find("bgp_routes_total"), std::string::npos);
}

TEST_F(ExporterTest, PortInUseIsLoggedAndCollectionGoesOn) {
  asio::io_context other;
  asio::ip::tcp::acceptor taken(other, {asio::ip::make_address("127.0.0.1"), 0});
  auto port = taken.local_endpoint().port();
  start("127.0.0.1:" + std::to_string(port), 100ms);
  ASSERT_TRUE(test::peers::wait_until([&] { return !capture.with_message("Metrics server failed").empty(); }, 10s));
  auto failed = capture.with_message("Metrics server failed");
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_NE(failed[0]["error"].get<std::string>().find("in use"), std::string::npos) << failed[0].dump();
  EXPECT_TRUE(capture.with_message("Prometheus metrics server bound").empty());
  int seen = source.passes;
  EXPECT_TRUE(test::peers::wait_until([&] { return source.passes > seen; }, 10s));
}

TEST_F(ExporterTest, ExpositionPassesPromtool) {
  source.neighbors = {
      {"192.0.2.2", 65001, "customer", "back\\slash \"quoted\"\nnew line", "established", 30, 12},
      {"2001:db8::2", 4200000000u, "upstream", "", "openconfirm", 0, 0},
  };
  auto port = start_on_port_zero(100ms);
  ASSERT_NE(port, 0);
  ASSERT_TRUE(test::peers::wait_until([&] { return source.passes > 0; }, 10s));
  auto a = get(port, "GET", "/metrics");
  ASSERT_TRUE(a);
  exporter.bgp_metrics().tavrin_sync_duration_seconds.observe({}, 0.3);

  test::peers::TempDir dir("metrics-promtool");
  test::peers::write_file(dir.path() / "exposition.txt", exporter.registry().expose());
  // promtool starts in a tenth of a second on a quiet machine; a loaded one
  // once took it past ten.
  auto checked = test::peers::run_command(
      {"/bin/sh", "-c", "promtool check metrics < \"$0\"", (dir.path() / "exposition.txt").string()},
      test::kLineWait);
  // 0: clean; 3: lint findings only. The one finding allowed is the fixed
  // name of the peer totals, a gauge that ends in "_total".
  ASSERT_TRUE(checked.status == 0 || checked.status == 3) << checked.status << ": " << checked.output;
  std::istringstream findings(checked.output);
  for (std::string line; std::getline(findings, line);)
    EXPECT_EQ(line, "bgp_peers_total non-counter metrics should not have \"_total\" suffix");
}

}  // namespace
}  // namespace cvbgp::metrics

#include "metrics/registry.hpp"

#include <gtest/gtest.h>

namespace cvbgp::metrics {
namespace {

TEST(Exposition, EscapingTable) {
  EXPECT_EQ(escape_help("a\\b\nc\"d"), "a\\\\b\\nc\"d");  // quotes stay in help text
  EXPECT_EQ(escape_label_value("a\\b\nc\"d"), "a\\\\b\\nc\\\"d");
}

TEST(Exposition, ValueFormatTable) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {{0, "0"},          {1, "1"},         {86400, "86400"},     {0.005, "0.005"},
                        {2.5, "2.5"},      {-3, "-3"},       {1e21, "1e+21"},      {0.1 + 0.2, "0.30000000000000004"},
                        {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}, {0.0 / 0.0, "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(format_value(c.v), c.want) << c.want;
}

TEST(Exposition, SortedFamiliesOneHeaderEachAndLabelledSeries) {
  Registry r;
  auto& g = r.gauge("zz_gauge", "Last\nfamily", {"peer", "family"});
  auto& c = r.counter("aa_errors_total", "Errors");
  r.gauge("mm_unset", "Never set", {"x"});
  g.set({"192.0.2.2", "ipv4"}, 2);
  g.set({"192.0.2.10", "ipv4"}, 10);
  g.set({"x\"y", "ipv6"}, 1);
  c.add({}, 3);
  EXPECT_EQ(r.expose(),
            "# HELP aa_errors_total Errors\n"
            "# TYPE aa_errors_total counter\n"
            "aa_errors_total 3\n"
            "# HELP zz_gauge Last\\nfamily\n"
            "# TYPE zz_gauge gauge\n"
            "zz_gauge{peer=\"192.0.2.10\",family=\"ipv4\"} 10\n"
            "zz_gauge{peer=\"192.0.2.2\",family=\"ipv4\"} 2\n"
            "zz_gauge{peer=\"x\\\"y\",family=\"ipv6\"} 1\n");
}

TEST(Exposition, HistogramBucketsAreCumulative) {
  Registry r;
  auto& h = r.histogram("sync_seconds", "Sync", {}, {0.1, 1});
  EXPECT_EQ(r.expose(),
            "# HELP sync_seconds Sync\n# TYPE sync_seconds histogram\n"
            "sync_seconds_bucket{le=\"0.1\"} 0\nsync_seconds_bucket{le=\"1\"} 0\nsync_seconds_bucket{le=\"+Inf\"} 0\n"
            "sync_seconds_sum 0\nsync_seconds_count 0\n");
  h.observe({}, 0.05);
  h.observe({}, 0.5);
  h.observe({}, 7);
  std::string text = r.expose();
  EXPECT_NE(text.find("sync_seconds_bucket{le=\"0.1\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("sync_seconds_bucket{le=\"1\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("sync_seconds_bucket{le=\"+Inf\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("sync_seconds_sum 7.55\n"), std::string::npos);
  EXPECT_NE(text.find("sync_seconds_count 3\n"), std::string::npos);
}

TEST(Exposition, ProcessMetrics) {
  Registry r;
  r.enable_process_metrics();
  std::string text = r.expose();
  for (const char* name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                           "process_start_time_seconds "})
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
  EXPECT_EQ(text.find("process_resident_memory_bytes 0\n"), std::string::npos);
}

}  // namespace
}  // namespace cvbgp::metrics

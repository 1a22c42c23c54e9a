#include "result_table.hpp"

#include <fmt/format.h>

namespace cvbgp::bench::rr {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

struct Figure {
  const char* name;
  double (*of)(const test::rr::ScenarioResult&);
};

constexpr Figure kFigures[] = {
    {"feed s", [](const test::rr::ScenarioResult& r) { return r.feed_seconds; }},
    {"CPU s", [](const test::rr::ScenarioResult& r) { return r.feed_cpu_seconds; }},
    {"peak RSS MiB", [](const test::rr::ScenarioResult& r) { return static_cast<double>(r.peak_rss_bytes) / kMiB; }},
    {"bytes/path", [](const test::rr::ScenarioResult& r) { return r.bytes_per_path; }},
    {"reset s", [](const test::rr::ScenarioResult& r) { return r.reset_seconds; }},
    {"reset CPU s", [](const test::rr::ScenarioResult& r) { return r.reset_cpu_seconds; }},
    {"churn s", [](const test::rr::ScenarioResult& r) { return r.churn_seconds; }},
    {"churn CPU s", [](const test::rr::ScenarioResult& r) { return r.churn_cpu_seconds; }},
};

std::string number(double v) { return v >= 100 ? fmt::format("{:.0f}", v) : fmt::format("{:.2f}", v); }

}  // namespace

std::string format_table(const std::vector<Row>& rows, const std::string& ours) {
  std::string out = fmt::format("{:<10} {:<5} {:>8} {:>2}", "reflector", "fam", "paths", "K");
  for (const auto& f : kFigures) out += fmt::format(" {:>12}", f.name);
  out += "\n";
  for (const auto& row : rows) {
    out += fmt::format("{:<10} {:<5} {:>8} {:>2}", row.reflector, row.family, row.paths, row.clients);
    if (row.result) {
      for (const auto& f : kFigures) out += fmt::format(" {:>12}", number(f.of(*row.result)));
    } else {
      out += "  failed: " + row.error;
    }
    out += "\n";
  }

  std::string ratios;
  for (const auto& mine : rows) {
    if (mine.reflector != ours || !mine.result) continue;
    for (const auto& other : rows) {
      if (other.reflector == ours || !other.result || other.family != mine.family || other.clients != mine.clients ||
          other.paths != mine.paths)
        continue;
      ratios += fmt::format("{:<10} {:<5} {:>8} {:>2}", ours + "/" + other.reflector, mine.family, mine.paths,
                            mine.clients);
      for (const auto& f : kFigures) {
        double theirs = f.of(*other.result);
        ratios += fmt::format(" {:>12}", theirs > 0 ? fmt::format("{:.2f}", f.of(*mine.result) / theirs) : "-");
      }
      ratios += "\n";
    }
  }
  if (!ratios.empty()) out += "\nratios (below 1.0: " + ours + " is faster or smaller)\n" + ratios;
  return out;
}

}  // namespace cvbgp::bench::rr

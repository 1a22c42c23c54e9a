#include "result_table.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace cvbgp::bench::rr {
namespace {

using test::rr::ScenarioResult;

constexpr double kMiB = 1024.0 * 1024.0;

struct Figure {
  const char* name;
  std::optional<double> (*of)(const ScenarioResult&);
};

constexpr Figure kFigures[] = {
    {"feed s", [](const ScenarioResult& r) -> std::optional<double> { return r.feed_seconds; }},
    {"CPU s", [](const ScenarioResult& r) -> std::optional<double> { return r.feed_cpu_seconds; }},
    {"peak RSS MiB",
     [](const ScenarioResult& r) -> std::optional<double> { return static_cast<double>(r.peak_rss_bytes) / kMiB; }},
    {"bytes/path", [](const ScenarioResult& r) -> std::optional<double> { return r.bytes_per_path; }},
    {"reset s",
     [](const ScenarioResult& r) { return r.reset_measured ? std::optional(r.reset_seconds) : std::nullopt; }},
    {"reset CPU s",
     [](const ScenarioResult& r) { return r.reset_measured ? std::optional(r.reset_cpu_seconds) : std::nullopt; }},
    {"churn s",
     [](const ScenarioResult& r) { return r.churn_measured ? std::optional(r.churn_seconds) : std::nullopt; }},
    {"churn CPU s",
     [](const ScenarioResult& r) { return r.churn_measured ? std::optional(r.churn_cpu_seconds) : std::nullopt; }},
};
constexpr const char* kPerClient = "MiB/+client";

std::string number(double v) { return v >= 100 || v <= -100 ? fmt::format("{:.0f}", v) : fmt::format("{:.2f}", v); }

// "median [min-max]" over the rounds; the bare value for one round.
std::string spread(std::vector<double> values, std::string (*show)(double) = number) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  if (n == 1) return show(median);
  return fmt::format("{} [{}-{}]", show(median), show(values.front()), show(values.back()));
}

std::string ratio(double v) { return fmt::format("{:.2f}", v); }

struct Key {
  std::string mix, family, reflector;
  std::size_t paths = 0, clients = 0;
  bool operator==(const Key&) const = default;
};

Key key_of(const Row& r) { return {r.mix, r.family, r.reflector, r.paths, r.clients}; }

// Columns padded to their widest cell; the first `left` columns left-aligned.
std::string layout(const std::vector<std::vector<std::string>>& cells, std::size_t left) {
  std::vector<std::size_t> width;
  for (const auto& row : cells)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (width.size() <= i) width.push_back(0);
      width[i] = std::max(width[i], row[i].size());
    }
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += i < left ? fmt::format("{:<{}}", row[i], width[i]) : fmt::format("{:>{}}", row[i], width[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string format_table(const std::vector<Row>& rows, const std::string& baseline) {
  std::vector<Key> keys;
  std::vector<int> rounds;
  for (const auto& r : rows) {
    if (std::find(keys.begin(), keys.end(), key_of(r)) == keys.end()) keys.push_back(key_of(r));
    if (std::find(rounds.begin(), rounds.end(), r.round) == rounds.end()) rounds.push_back(r.round);
  }
  auto result_of = [&](const Key& k, int round) -> const ScenarioResult* {
    for (const auto& r : rows)
      if (r.round == round && r.result && key_of(r) == k) return &*r.result;
    return nullptr;
  };
  // Per round, the figure of `k` where that round has one.
  auto across = [&](const std::function<std::optional<double>(int)>& value) {
    std::vector<double> out;
    for (int round : rounds)
      if (auto v = value(round)) out.push_back(*v);
    return out;
  };
  // The run of the same reflector with the next smaller client count.
  auto fewer_clients = [&](const Key& k) -> std::optional<Key> {
    std::optional<Key> best;
    for (const auto& other : keys)
      if (other.mix == k.mix && other.family == k.family && other.reflector == k.reflector && other.paths == k.paths &&
          other.clients < k.clients && (!best || other.clients > best->clients))
        best = other;
    return best;
  };

  std::vector<std::string> mixes;
  for (const auto& k : keys)
    if (std::find(mixes.begin(), mixes.end(), k.mix) == mixes.end()) mixes.push_back(k.mix);

  std::string out = rounds.size() > 1 ? fmt::format("median [min-max] of {} rounds\n", rounds.size()) : "";
  for (const auto& mix : mixes) {
    std::vector<std::vector<std::string>> table{{"reflector", "fam", "paths", "K"}};
    for (const auto& f : kFigures) table[0].emplace_back(f.name);
    table[0].emplace_back(kPerClient);
    std::vector<std::vector<std::string>> ratios{{"reflector", "fam", "paths", "K"}};
    for (const auto& f : kFigures) ratios[0].emplace_back(f.name);

    for (const auto& k : keys) {
      if (k.mix != mix) continue;
      std::vector<std::string> line{k.reflector, k.family, std::to_string(k.paths), std::to_string(k.clients)};
      bool any = std::any_of(rounds.begin(), rounds.end(), [&](int round) { return result_of(k, round) != nullptr; });
      if (!any) {
        line.emplace_back("failed");
        table.push_back(std::move(line));
        continue;
      }
      for (const auto& f : kFigures)
        line.push_back(spread(across([&](int round) -> std::optional<double> {
          auto* r = result_of(k, round);
          return r ? f.of(*r) : std::nullopt;
        })));
      if (auto fewer = fewer_clients(k)) {
        line.push_back(spread(across([&](int round) -> std::optional<double> {
          auto *now = result_of(k, round), *before = result_of(*fewer, round);
          if (!now || !before) return std::nullopt;
          return (static_cast<double>(now->peak_rss_bytes) - static_cast<double>(before->peak_rss_bytes)) / kMiB /
                 static_cast<double>(k.clients - fewer->clients);
        })));
      } else {
        line.emplace_back("-");
      }
      table.push_back(std::move(line));

      if (k.reflector == baseline) continue;
      Key base = k;
      base.reflector = baseline;
      if (std::find(keys.begin(), keys.end(), base) == keys.end()) continue;
      std::vector<std::string> r{k.reflector, k.family, std::to_string(k.paths), std::to_string(k.clients)};
      for (const auto& f : kFigures)
        r.push_back(spread(across(
                                  [&](int round) -> std::optional<double> {
                                    auto *mine = result_of(k, round), *theirs = result_of(base, round);
                                    if (!mine || !theirs) return std::nullopt;
                                    auto a = f.of(*mine), b = f.of(*theirs);
                                    if (!a || !b || *b <= 0) return std::nullopt;
                                    return *a / *b;
                                  }),
                           ratio));
      ratios.push_back(std::move(r));
    }
    out += fmt::format("\nmix {}\n", mix) + layout(table, 2);
    out += fmt::format("{}: peak RSS growth per client added since the next smaller K\n", kPerClient);
    if (ratios.size() > 1)
      out += fmt::format("\nmix {}: ratios to {}, each within a round (below 1.0: faster or smaller)\n", mix,
                         baseline) +
             layout(ratios, 2);
  }

  std::vector<std::vector<std::string>> failures;
  for (const auto& r : rows) {
    if (r.result) continue;
    // One line each: the daemons' logs end their errors with line breaks.
    std::string error = r.error;
    std::replace(error.begin(), error.end(), '\n', ' ');
    while (!error.empty() && error.back() == ' ') error.pop_back();
    failures.push_back(
        {fmt::format("round {}", r.round + 1), r.reflector, r.mix, r.family, fmt::format("K={}", r.clients), error});
  }
  if (!failures.empty()) out += "\nfailed runs\n" + layout(failures, 6);
  return out;
}

}  // namespace cvbgp::bench::rr

// Policy evaluation over a full table: 1M IPv4 /24s on about 333k attribute
// sets, through the assignments a central route reflector runs: the fabric
// tagging policy and the default rules on the global import list, a
// customer's prefix filter on the neighbour's, and the default export rules.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "speaker/policy/engine.hpp"

#include "synthetic_table.hpp"

namespace {

using namespace cvbgp::speaker;
using cvbgp::base::IpAddress;

constexpr std::size_t kPaths = 1'000'000;
constexpr std::size_t kPathsPerSet = 3;
constexpr std::size_t kEdges = 20;
constexpr std::size_t kCustomerPrefixes = 2000;

Attributes attributes_for(std::size_t set) {
  return bench::attributes_for(set, 64600, IpAddress::v4(0x0A000001));
}
using bench::nth_prefix;

void must(const cvbgp::base::Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().message());
}

SetMatch any(std::string name) { return {std::move(name), MatchType::any}; }

std::unique_ptr<policy::Engine> central_policy() {
  auto e = std::make_unique<policy::Engine>();
  // Fabric tagging: one statement per edge.
  Policy tagging{"fabric-tag-global", {}};
  for (std::size_t i = 0; i < kEdges; ++i) {
    const auto name = fmt::format("edge{}", i);
    must(e->add_defined_set({DefinedSetType::neighbor, "edge-src-" + name, {}, {fmt::format("10.1.0.{}/32", i + 1)}}));
    Statement s{"tag-" + name, {}, {}};
    s.conditions.neighbor_set = any("edge-src-" + name);
    s.actions.route_action = RouteAction::accept;
    s.actions.large_communities.add = {fmt::format("65550:1:{}", i)};
    tagging.statements.push_back(std::move(s));
  }
  must(e->add_policy(tagging, false));

  // Default rules: blackhole, customer import, upstream import; export:
  // no-export, no-cogent, prepends.
  must(e->add_defined_set({DefinedSetType::community, "cv-set-1-comm", {}, {"65535:666"}}));
  must(e->add_defined_set({DefinedSetType::neighbor, "cv-set-3-peertype-upstream", {}, {"10.2.0.1/32", "10.2.0.2/32"}}));
  must(e->add_defined_set({DefinedSetType::large_community, "cv-set-4-comm", {}, {"65550:0:201"}}));
  must(e->add_defined_set({DefinedSetType::as_path, "cv-set-5-origin", {}, {"_174$"}}));
  for (int i = 1; i <= 3; ++i)
    must(e->add_defined_set({DefinedSetType::large_community, fmt::format("cv-set-{}-prepend", 5 + i), {}, {fmt::format("65550:0:10{}", i)}}));
  auto rule = [&](std::string id, Conditions c, Actions a) {
    must(e->add_policy({"cv-policy-" + id, {{"cv-policy-" + id + "-stmt", std::move(c), std::move(a)}}}, false));
  };
  Conditions blackhole;
  blackhole.community_set = any("cv-set-1-comm");
  Actions reject_self;
  reject_self.route_action = RouteAction::reject;
  reject_self.next_hop = "self";
  rule("1", blackhole, reject_self);
  Actions customer;
  customer.local_pref = 200;
  rule("2", {}, customer);
  Conditions upstream;
  upstream.neighbor_set = any("cv-set-3-peertype-upstream");
  Actions upstream_actions;
  upstream_actions.local_pref = 100;
  upstream_actions.route_action = RouteAction::accept;
  rule("3", upstream, upstream_actions);
  Conditions no_export;
  no_export.large_community_set = any("cv-set-4-comm");
  rule("4", no_export, Actions{RouteAction::reject});
  Conditions cogent;
  cogent.as_path_set = any("cv-set-5-origin");
  rule("5", cogent, Actions{RouteAction::reject});
  for (int i = 1; i <= 3; ++i) {
    Conditions c;
    c.large_community_set = any(fmt::format("cv-set-{}-prepend", 5 + i));
    Actions a;
    a.as_path_prepend = AsPathPrepend{65550, static_cast<std::uint8_t>(i)};
    rule(std::to_string(5 + i), c, a);
  }
  must(e->add_assignment({{}, PolicyDirection::import_, {"fabric-tag-global", "cv-policy-1", "cv-policy-2", "cv-policy-3"}, DefaultAction::accept},
                         AssignmentMode::append));
  must(e->add_assignment({{}, PolicyDirection::export_, {"cv-policy-4", "cv-policy-5", "cv-policy-6", "cv-policy-7", "cv-policy-8"}, DefaultAction::accept},
                         AssignmentMode::append));

  // A customer with its prefix filter: every tenth /24 of the table.
  DefinedSet prefixes{DefinedSetType::prefix, "customer-c1-prefixes", {}, {}};
  for (std::size_t i = 0; i < kCustomerPrefixes; ++i)
    prefixes.prefixes.push_back({nth_prefix(i * 10).to_string(), 0, 24});
  must(e->add_defined_set(prefixes));
  Statement accept{"customer-c1-import-accept", {}, {}};
  accept.conditions.prefix_set = any("customer-c1-prefixes");
  accept.actions.route_action = RouteAction::accept;
  must(e->add_policy({"customer-c1-import", {accept}}, true));
  must(e->add_assignment({{"10.3.0.1"}, PolicyDirection::import_, {"customer-c1-import"}, DefaultAction::reject},
                         AssignmentMode::append));
  return e;
}

struct Table {
  std::vector<std::shared_ptr<const Attributes>> sets;
  std::vector<Nlri> nlri;
  Table() {
    for (std::size_t s = 0; s < kPaths / kPathsPerSet + 1; ++s) sets.push_back(std::make_shared<const Attributes>(attributes_for(s)));
    nlri.reserve(kPaths);
    for (std::size_t i = 0; i < kPaths; ++i) nlri.emplace_back(nth_prefix(i));
  }
  const Attributes& attributes(std::size_t i) const { return *sets[i / kPathsPerSet]; }
};

const Table& table() {
  static const Table t;
  return t;
}

// Import of the full table from one source neighbour: an edge (tagged and
// changed), an upstream (matched late), or a customer (prefix filter first).
void BM_ImportFullTable(benchmark::State& state) {
  const auto engine = central_policy();
  const auto& t = table();
  const IpAddress sources[] = {IpAddress::v4(0x0A010005), IpAddress::v4(0x0A020001), IpAddress::v4(0x0A030001)};
  const IpAddress& source = sources[state.range(0)];
  const IpAddress local = IpAddress::v4(0x0A0000FE);
  std::size_t accepted = 0, changed_paths = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPaths; ++i) {
      std::optional<Attributes> changed;
      const PolicySubject subject{kIpv4Unicast, &t.nlri[i], &source, &local};
      accepted += engine->evaluate_import(subject, t.attributes(i), changed) == Verdict::accept;
      changed_paths += changed.has_value();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPaths));
  state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
  state.counters["changed"] = static_cast<double>(changed_paths) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ImportFullTable)->ArgName("source")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Export of the full table towards one client.
void BM_ExportFullTable(benchmark::State& state) {
  const auto engine = central_policy();
  const auto& t = table();
  const IpAddress client = IpAddress::v4(0x0A040001);
  const IpAddress local = IpAddress::v4(0x0A0000FE);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPaths; ++i) {
      std::optional<Attributes> changed;
      const PolicySubject subject{kIpv4Unicast, &t.nlri[i], &client, &local};
      benchmark::DoNotOptimize(engine->evaluate_export(subject, t.attributes(i), changed));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPaths));
}
BENCHMARK(BM_ExportFullTable)->Unit(benchmark::kMillisecond);

// A management change: replacing the customer's prefix set republishes the
// snapshot.
void BM_ReplacePrefixSet(benchmark::State& state) {
  const auto engine = central_policy();
  DefinedSet prefixes{DefinedSetType::prefix, "customer-c1-prefixes", {}, {}};
  for (std::size_t i = 0; i < kCustomerPrefixes; ++i) prefixes.prefixes.push_back({nth_prefix(i * 7).to_string(), 0, 0});
  for (auto _ : state) must(engine->add_defined_set(prefixes));
}
BENCHMARK(BM_ReplacePrefixSet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

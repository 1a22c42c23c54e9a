// The route-reflector benchmark's harness end to end at a small table, so
// that it does not rot: a reflector (our speaker, BIRD, the whole daemon)
// takes a route mix from the source,
// every client ends up holding all of it, after the policy change all of
// it again with the marker, and after the churn the new AS paths. No figure is judged here; bench/rr.sh does
// the measuring.
#include <gtest/gtest.h>

#include "speaker/codec/update_builder.hpp"
#include "support/daemon.hpp"
#include "support/loopback.hpp"
#include "support/machine_slot.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/rr/received_table.hpp"
#include "support/peers/rr/route_mix.hpp"
#include "support/peers/rr/route_source.hpp"
#include "support/peers/rr/scenario.hpp"
#include "support/require_program.hpp"

namespace cvbgp::test::rr::interop_rr_bench_smoke {
namespace {

// The clients' counting is what every figure rests on: announcements,
// re-announcements with and without the marker, withdrawals, prefixes
// outside the mix and a cut-off UPDATE, for both families.
TEST(RrBenchReceivedTable, CountsWhatAClientHolds) {
  for (bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "ipv6" : "ipv4");
    auto hop = base::IpAddress::parse(v6 ? "2001:db8::1" : "192.0.2.1");
    auto mix = make_route_mix(30, v6, *hop);
    PrefixIndex index(mix);
    ReceivedTable table(index, v6);
    auto family = v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast;
    auto send = [&](const speaker::Attributes& a, std::span<const speaker::PrefixKey> prefixes, bool withdraw) {
      speaker::UpdateBuilder b;
      ASSERT_TRUE(withdraw ? b.withdraw(family, prefixes) : b.announce(a, family, prefixes));
      auto bytes = b.take();
      for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = std::size_t{bytes[at + 16]} << 8 | bytes[at + 17];
        table.apply({bytes.data() + at, length});
        at += length;
      }
    };
    for (const auto& g : mix.groups) send(g.attributes, g.prefixes, false);
    EXPECT_EQ(table.counts().held, 30u);
    EXPECT_EQ(table.counts().marked, 0u);

    auto marked = mix.groups[0].attributes;
    marked.communities.push_back(kMarker);
    for (const auto& g : mix.groups) send(marked, g.prefixes, false);
    EXPECT_EQ(table.counts().held, 30u);
    EXPECT_EQ(table.counts().marked, 30u);

    // A new AS path with the churn AS counts as churned until replaced.
    const auto& first = mix.groups[0].prefixes;
    auto churned = marked;
    churned.as_path = churned.as_path.value_or(speaker::AsPath{}).prepended(kChurnAs);
    send(churned, first, false);
    EXPECT_EQ(table.counts().churned, first.size());
    EXPECT_EQ(table.counts().marked, 30u);
    send(marked, first, false);
    EXPECT_EQ(table.counts().churned, 0u);

    // Unmarked again, then gone.
    send(mix.groups[0].attributes, first, false);
    EXPECT_EQ(table.counts().marked, 30u - first.size());
    send({}, first, true);
    EXPECT_EQ(table.counts().held, 30u - first.size());
    EXPECT_EQ(table.counts().withdrawn, first.size());

    auto outside = make_route_mix(3, v6, *hop, 99);
    send(outside.groups[0].attributes, outside.groups[0].prefixes, false);
    EXPECT_EQ(table.counts().unknown, outside.groups[0].prefixes.size());
    EXPECT_EQ(table.counts().held, 30u - first.size());

    // An UPDATE whose withdrawn-routes length runs past its end.
    std::vector<std::uint8_t> broken(19, 0xff);
    broken.insert(broken.end(), {0x00, 0x40, 0x00, 0x00});
    table.apply(broken);
    EXPECT_EQ(table.counts().malformed, 1u);
  }
}

// The dense mix as stated: /24s (/48s) in address order, four to an
// UPDATE, the last AS of the path from the UPDATE's number, the rest alike.
TEST(RrBenchRouteMix, DenseMixIsInAddressOrderFourToAnUpdate) {
  struct Expect {
    bool v6;
    const char* first;
    const char* fifth;
    const char* last;
  };
  for (const auto& e : {Expect{false, "1.0.0.0/24", "1.0.4.0/24", "1.15.162.0/24"},
                        Expect{true, "2400::/48", "2400:0:4::/48", "2400:0:fa2::/48"}}) {
    SCOPED_TRACE(e.v6 ? "ipv6" : "ipv4");
    auto mix = make_mix(MixKind::dense, 4003, e.v6);
    ASSERT_EQ(mix.groups.size(), 1001u);
    EXPECT_EQ(mix.path_count(), 4003u);
    EXPECT_EQ(mix.groups[0].prefixes.size(), 4u);
    EXPECT_EQ(mix.groups[1000].prefixes.size(), 3u);
    EXPECT_EQ(mix.groups[0].prefixes[0].to_string(), e.first);
    EXPECT_EQ(mix.groups[1].prefixes[0].to_string(), e.fifth);
    EXPECT_EQ(mix.groups[1000].prefixes[2].to_string(), e.last);
    PrefixIndex index(mix);
    EXPECT_EQ(index.size(), 4003u);  // no prefix twice
    for (std::size_t n : {0u, 487u, 999u, 1000u}) {
      const auto& a = mix.groups[n].attributes;
      ASSERT_TRUE(a.as_path);
      ASSERT_EQ(a.as_path->segments.size(), 1u);
      EXPECT_EQ(a.as_path->segments[0].asns,
                (std::vector<std::uint32_t>{64601, 64602, 64603, static_cast<std::uint32_t>(64512 + n % 1000)}));
      EXPECT_EQ(a.origin, speaker::Origin::igp);
      EXPECT_EQ(a.local_pref, 100u);
      EXPECT_FALSE(a.med);
      EXPECT_EQ(a.communities, (std::vector<speaker::Community>{speaker::make_community(65000, 100),
                                                                speaker::make_community(65000, 101)}));
      ASSERT_EQ(a.large_communities.size(), 1u);
      EXPECT_EQ(a.large_communities[0].to_string(), "65000:1:0");
      if (e.v6) {
        EXPECT_EQ(a.mp_next_hop, base::IpAddress::parse("2001:db8::2").value());
      } else {
        EXPECT_EQ(a.next_hop, base::IpAddress::parse("192.0.2.2").value());
      }
    }
    // Neither the sessions' AS nor the churn's is in any path.
    for (const auto& g : mix.groups)
      for (auto asn : g.attributes.as_path->segments[0].asns) {
        ASSERT_NE(asn, ReflectorConfig{}.asn);
        ASSERT_NE(asn, kChurnAs);
      }
    // Four prefixes make one UPDATE.
    auto bytes = RouteSource::encode(mix);
    ASSERT_TRUE(bytes) << bytes.error().message();
    std::size_t messages = 0;
    for (std::size_t at = 0; at < bytes->size(); ++messages)
      at += std::size_t{(*bytes)[at + 16]} << 8 | (*bytes)[at + 17];
    EXPECT_EQ(messages, 1001u);
  }
}

struct Case {
  const char* name;
  ReflectorKind reflector;
  bool v6;
  std::size_t clients;
  MixKind mix = MixKind::bench;
};

const Case kCases[] = {
    {"cv_bgp_ipv4", ReflectorKind::speaker_in_process, false, 1},
    {"cv_bgp_ipv6_two_clients", ReflectorKind::speaker_in_process, true, 2},
    {"bird_ipv4", ReflectorKind::bird, false, 1},
    {"bird_ipv6_two_clients", ReflectorKind::bird, true, 2},
    {"cv_bgp_ipv6_dense", ReflectorKind::speaker_in_process, true, 1, MixKind::dense},
    {"bird_ipv4_dense_two_clients", ReflectorKind::bird, false, 2, MixKind::dense},
    // The whole daemon: its delayed policy application first, then a policy
    // rule through the admin API as the change.
    {"daemon_ipv4_dense_two_clients", ReflectorKind::daemon, false, 2, MixKind::dense},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RrBenchSmoke : public ::testing::TestWithParam<Case> {};

TEST_P(RrBenchSmoke, EveryClientHoldsTheTableBeforeAndAfterThePolicyChange) {
  const auto& c = GetParam();
  if (c.reflector == ReflectorKind::bird) CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  if (c.reflector == ReflectorKind::daemon) hold_machine_slot(SlotKind::daemon);
  ScenarioOptions o;
  o.reflector = c.reflector;
  o.mix = c.mix;
  o.daemon_program = daemon_path();
  o.standin_program = binary_dir() + "/cvbgp-oauth-standin";
  o.paths = 2000;
  o.clients = c.clients;
  o.v6 = c.v6;
  // The reflector, the source and the clients from .1 of the case's block.
  test::CaseLoopback loop{test::LoopbackNet::kInteropRrBenchSmoke};
  const auto first = loop.address(1);
  o.subnet = first.substr(0, first.rfind('.'));
  o.first_host = std::stoi(first.substr(first.rfind('.') + 1));
  o.port = loop.port(0);
  o.api_port = loop.port(1);
  o.metrics_port = loop.port(2);
  o.phase_timeout = std::chrono::seconds(60);
  o.churn = 300;
  auto result = run_scenario(o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->reset_measured);
  EXPECT_TRUE(result->churn_measured);
  EXPECT_GT(result->feed_seconds, 0);
  EXPECT_GT(result->reset_seconds, 0);
  EXPECT_GT(result->churn_seconds, 0);
  EXPECT_GT(result->peak_rss_bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reflectors, RrBenchSmoke, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::test::rr::interop_rr_bench_smoke

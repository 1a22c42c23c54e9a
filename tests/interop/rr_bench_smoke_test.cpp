// The route-reflector benchmark's harness end to end at a small table, so
// that it does not rot: a reflector takes the route mix from the source,
// every client ends up holding all of it, and after the policy change all
// of it again with the marker. No figure is judged here; bench/rr.sh does
// the measuring.
#include <gtest/gtest.h>

#include "support/peers/peer_daemon.hpp"
#include "support/peers/rr/scenario.hpp"

namespace cvbgp::test::rr {
namespace {

struct Case {
  const char* name;
  ReflectorKind reflector;
  bool v6;
  std::size_t clients;
  const char* subnet;
  std::uint16_t port;
};

const Case kCases[] = {
    {"cv_bgp_ipv4", ReflectorKind::speaker_in_process, false, 1, "127.0.46", 17946},
    {"cv_bgp_ipv6_two_clients", ReflectorKind::speaker_in_process, true, 2, "127.0.47", 17947},
    {"bird_ipv4", ReflectorKind::bird, false, 1, "127.0.44", 17944},
    {"bird_ipv6_two_clients", ReflectorKind::bird, true, 2, "127.0.45", 17945},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RrBenchSmoke : public ::testing::TestWithParam<Case> {};

TEST_P(RrBenchSmoke, EveryClientHoldsTheTableBeforeAndAfterThePolicyChange) {
  const auto& c = GetParam();
  if (c.reflector == ReflectorKind::bird && !peers::available(peers::Kind::bird)) GTEST_SKIP() << "no BIRD";
  ScenarioOptions o;
  o.reflector = c.reflector;
  o.paths = 2000;
  o.clients = c.clients;
  o.v6 = c.v6;
  o.subnet = c.subnet;
  o.port = c.port;
  o.phase_timeout = std::chrono::seconds(60);
  auto result = run_scenario(o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_GT(result->feed_seconds, 0);
  EXPECT_GT(result->reset_seconds, 0);
  EXPECT_GT(result->peak_rss_bytes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Reflectors, RrBenchSmoke, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::test::rr

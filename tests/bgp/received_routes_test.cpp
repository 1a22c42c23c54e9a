#include "bgp/received_routes.hpp"

#include "server_fixture.hpp"

namespace cvbgp::bgp {
namespace {

base::IpAddress ip(std::string_view text) { return *base::IpAddress::parse(text); }

speaker::AsSegment seq(std::vector<std::uint32_t> asns) { return {speaker::AsSegmentType::sequence, std::move(asns)}; }
speaker::AsSegment set(std::vector<std::uint32_t> asns) { return {speaker::AsSegmentType::set, std::move(asns)}; }

struct PathCase {
  std::string name;
  speaker::Attributes attributes;
  std::string next_hop;
  std::vector<std::uint32_t> as_path;
  std::vector<std::string> communities;
};

TEST(PathReaders, ReadTheAttributesOfOnePath) {
  const PathCase cases[] = {
      {"nothing", {}, "", {}, {}},
      {"sequence and set",
       {.as_path = speaker::AsPath{{seq({64500, 64501}), set({64502, 64503})}}, .next_hop = ip("192.0.2.1")},
       "192.0.2.1",
       {64500, 64501, 64502, 64503},
       {}},
      {"empty as path", {.as_path = speaker::AsPath{}}, "", {}, {}},
      {"mp next hop only", {.mp_next_hop = ip("2001:db8::1"), .mp_link_local = ip("fe80::1")}, "2001:db8::1", {}, {}},
      {"next hop before mp next hop",
       {.next_hop = ip("192.0.2.1"), .mp_next_hop = ip("2001:db8::1")},
       "192.0.2.1",
       {},
       {}},
      {"standard communities in order",
       {.communities = {speaker::make_community(65535, 65281), speaker::make_community(64500, 0),
                        speaker::make_community(0, 65535)}},
       "",
       {},
       {"65535:65281", "64500:0", "0:65535"}},
      {"large and extended are not listed",
       {.extended_communities = {speaker::ExtendedCommunity::route_target(64500, 1)},
        .large_communities = {speaker::LargeCommunity{64500, 0, 1}}},
       "",
       {},
       {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_next_hop(c.attributes), c.next_hop) << c.name;
    EXPECT_EQ(path_as_path(c.attributes), c.as_path) << c.name;
    EXPECT_EQ(path_communities(c.attributes), c.communities) << c.name;
  }
}

speaker::Destination destination(std::string prefix, std::vector<speaker::Path> paths) {
  auto parsed = base::Prefix::parse(prefix);
  return speaker::Destination{
      .nlri = speaker::PrefixKey::from(*parsed), .prefix = std::move(prefix), .paths = std::move(paths)};
}

speaker::Path path(speaker::Attributes a, bool best = false, bool filtered = false) {
  return speaker::Path{
      .attributes = std::make_shared<const speaker::Attributes>(std::move(a)), .best = best, .filtered = filtered};
}

TEST_F(BgpServerTest, ReceivedRoutesListIpv4ThenIpv6) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  fake->set_adj_in("192.0.2.1", speaker::kIpv6Unicast,
                   {destination("2001:db8:1::/48", {path({.as_path = speaker::AsPath{{seq({64500})}},
                                                           .mp_next_hop = ip("2001:db8::1")},
                                                          true)})});
  fake->set_adj_in(
      "192.0.2.1", speaker::kIpv4Unicast,
      {destination("198.51.100.0/24",
                   {path({.as_path = speaker::AsPath{{seq({64500, 64501}), set({64502, 64503})}},
                          .next_hop = ip("192.0.2.1"),
                          .communities = {speaker::make_community(64500, 100)}},
                         true),
                    path({.as_path = speaker::AsPath{{seq({64500})}}, .next_hop = ip("192.0.2.1")}, false, true)}),
       destination("203.0.113.0/24", {path({.next_hop = ip("192.0.2.1"),
                                            .large_communities = {speaker::LargeCommunity{65000, 0, 7}}})})});

  auto routes = server->list_received_routes(ctx, "192.0.2.1");
  ASSERT_TRUE(routes) << routes.error().message();
  ASSERT_EQ(routes->size(), 4u);
  const auto& r = *routes;
  EXPECT_EQ(r[0], (ReceivedRoute{.prefix = "198.51.100.0/24",
                                 .filtered = false,
                                 .next_hop = "192.0.2.1",
                                 .as_path = {64500, 64501, 64502, 64503},
                                 .origin_asn = 64503,
                                 .communities = {"64500:100"},
                                 .best = true}));
  EXPECT_TRUE(r[1].filtered);
  EXPECT_FALSE(r[1].best);
  EXPECT_EQ(r[2].prefix, "203.0.113.0/24");
  EXPECT_EQ(r[2].origin_asn, 0u);
  EXPECT_EQ(r[3].prefix, "2001:db8:1::/48");
  EXPECT_EQ(r[3].next_hop, "2001:db8::1");

  base::Json j = r[2];
  EXPECT_TRUE(j["communities"].is_null());
  EXPECT_TRUE(j["as_path"].is_null());
  EXPECT_EQ(j.dump(),
            R"({"prefix":"203.0.113.0/24","filtered":false,"next_hop":"192.0.2.1","as_path":null,)"
            R"("origin_asn":0,"communities":null,"best":false})");

  auto calls = fake->calls();
  auto first = std::ranges::find(calls, std::string("list_path 192.0.2.1 ipv4-unicast"));
  ASSERT_NE(first, calls.end());
  EXPECT_EQ(*std::next(first), "list_path 192.0.2.1 ipv6-unicast");
}

TEST_F(BgpServerTest, ReceivedRoutesOfASilentNeighborAreEmpty) {
  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  auto routes = server->list_received_routes(ctx, "192.0.2.1");
  ASSERT_TRUE(routes);
  EXPECT_TRUE(routes->empty());
}

TEST_F(BgpServerTest, ReceivedRoutesFailWhole) {
  auto unknown = server->list_received_routes(ctx, "192.0.2.9");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "listing adj-rib-in for 192.0.2.9: peer 192.0.2.9 not found");

  ASSERT_TRUE(server->add_neighbor(ctx, customer("192.0.2.1")));
  fake->set_adj_in("192.0.2.1", speaker::kIpv4Unicast, {destination("198.51.100.0/24", {path({}, true)})});
  // The IPv4 listing passes, the IPv6 one fails: nothing is returned.
  fake->fail("list_path 192.0.2.1 ipv6-unicast", "table busy");
  auto failed = server->list_received_routes(ctx, "192.0.2.1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "listing adj-rib-in for 192.0.2.1: table busy");
}

}  // namespace
}  // namespace cvbgp::bgp

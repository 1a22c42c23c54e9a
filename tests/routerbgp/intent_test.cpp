#include <gtest/gtest.h>

#include "routerbgp/intent.hpp"
#include "routerbgp/intent_json.hpp"

namespace cvbgp::routerbgp {
namespace {

using Strings = std::vector<std::string>;

TEST(Intent, LocalASNDefaults) {
  Intent i;
  EXPECT_EQ(i.asn(), 65550u);
  i.local_asn = 64500;
  EXPECT_EQ(i.asn(), 64500u);
}

TEST(Intent, DerivedNames) {
  struct Case {
    const char* kind;
    const char* export_mode;
    const char* mode, *group, *group6;
  };
  const Case cases[] = {
      {"customer", "", "full", "CUSTOMERS", "CUSTOMERS-6"},
      {"peer", "", "peer", "PEERS", "PEERS-6"},
      {"transit", "", "full", "CUSTOMERS", "CUSTOMERS-6"},  // anything but "peer" is a customer
      {"peer", "partial", "partial", "PEERS", "PEERS-6"},
  };
  for (const auto& c : cases) {
    Peer p{.kind = c.kind, .asn = 65001, .export_mode = c.export_mode};
    EXPECT_EQ(p.effective_export_mode(), c.mode) << c.kind;
    EXPECT_EQ(p.group(), c.group) << c.kind;
    EXPECT_EQ(p.group6(), c.group6) << c.kind;
  }
  Peer p{.name = "Cust", .asn = 65001};
  EXPECT_EQ(p.import_policy_name(), "AS-65001-IMPORT");
  EXPECT_EQ(p.import_policy_name6(), "AS-65001-IMPORT-6");
  EXPECT_EQ(p.prefix_list_name(), "AS-65001");
  EXPECT_EQ(p.prefix_list_name6(), "AS-65001-6");
  EXPECT_EQ(p.effective_description(), "Cust");
  p.description = "Customer B";
  EXPECT_EQ(p.effective_description(), "Customer B");

  Upstream u{.policy_name = "TRANSIT-A"};
  EXPECT_EQ(u.export_policy_v4(), "TRANSIT-A-EXPORT");
  EXPECT_EQ(u.export_policy_v6(), "TRANSIT-A-EXPORT-6");
  u.external_policy_v6 = "MY-EXPORT";
  EXPECT_EQ(u.export_policy_v6(), "MY-EXPORT");
}

TEST(Intent, SortStableAndLookups) {
  Intent i;
  i.prefix_lists = {{.name = "b"}, {.name = "B"}, {.name = "a"}};
  i.upstreams = {{.id = "u2", .policy_name = "TRANSIT-B", .peer_asn = 2}, {.id = "u1", .policy_name = "TRANSIT-A", .peer_asn = 1}};
  i.peers = {{.id = "p2", .asn = 65002}, {.id = "p1", .asn = 65001}};
  i.sort_stable();
  EXPECT_EQ(i.prefix_lists[0].name, "B");  // bytes: upper case first
  EXPECT_EQ(i.prefix_lists[2].name, "b");
  EXPECT_EQ(i.upstreams[0].id, "u1");
  EXPECT_EQ(i.peers[0].id, "p1");

  ASSERT_NE(i.find_peer("p2"), nullptr);
  EXPECT_EQ(i.find_peer("p2")->asn, 65002u);
  EXPECT_EQ(i.find_peer("P2"), nullptr);
  EXPECT_EQ(i.find_upstream("u2")->policy_name, "TRANSIT-B");
  EXPECT_EQ(i.find_upstream_by_asn(1)->id, "u1");
  EXPECT_EQ(i.find_peer_by_asn(65001)->id, "p1");
  EXPECT_EQ(i.find_peer_by_asn(1), nullptr);
  EXPECT_NE(i.find_prefix_list("a"), nullptr);
  EXPECT_EQ(i.find_prefix_list("c"), nullptr);
}

TEST(Intent, OriginatedPrefixes) {
  Intent i;
  i.prefix_lists = {{.name = "A", .prefixes = {"192.0.2.0/24", "10.0.0.0/8"}, .advertise = true},
                    {.name = "B", .prefixes = {"172.16.0.0/12"}},
                    {.name = "C", .prefixes = {"192.0.2.0/24", "2001:db8::/32"}, .advertise = true}};
  EXPECT_EQ(i.originated_prefixes(), (Strings{"10.0.0.0/8", "192.0.2.0/24", "2001:db8::/32"}));
}

TEST(Intent, RetirePeer) {
  Intent i;
  Peer p{.kind = "peer", .asn = 65001, .neighbors_v6 = {"2001:db8::1", "2001:db8::2"}};
  i.retire_peer(p);
  ASSERT_TRUE(i.retired);
  const RetiredSet want{.neighbors = {{"PEERS-6", {"2001:db8::1", "2001:db8::2"}}},
                        .policies = {"AS-65001-IMPORT-6"},
                        .prefix_lists = {"AS-65001-6"}};
  EXPECT_EQ(*i.retired, want);
  i.retire_peer(p);
  EXPECT_EQ(*i.retired, want);

  // IPv4 imports without neighbours still name the IPv4 objects.
  Peer c{.kind = "customer", .asn = 64500, .import_v4 = {{.prefix = "192.0.2.0/24"}}};
  i.retire_peer(c);
  EXPECT_EQ(i.retired->policies, (Strings{"AS-65001-IMPORT-6", "AS-64500-IMPORT"}));
  EXPECT_EQ(i.retired->prefix_lists, (Strings{"AS-65001-6", "AS-64500"}));
}

TEST(Intent, RetireUpstream) {
  Intent i;
  Upstream u{.policy_name = "TRANSIT-A",
             .neighbor_v4 = "192.0.2.1",
             .neighbor_v6 = "2001:db8::1",
             .prepends = {{.name = "PREPEND-A"}, {.name = "PREPEND-A"}},
             .external_policy_v4 = "MY-EXPORT"};
  i.retire_upstream(u);
  i.retire_upstream(u);
  const RetiredSet want{.neighbors = {{"UPSTREAM", {"192.0.2.1"}}, {"UPSTREAM6", {"2001:db8::1"}}},
                        .policies = {"TRANSIT-A-EXPORT-6"},
                        .as_paths = {"PREPEND-A"}};
  EXPECT_EQ(*i.retired, want);
}

TEST(Intent, RetiredSetEmptiness) {
  EXPECT_TRUE(is_empty(std::optional<RetiredSet>()));
  RetiredSet r;
  r.neighbors["UPSTREAM"];  // map entry that exists is not empty
  EXPECT_FALSE(is_empty(r));
  EXPECT_TRUE(is_empty(RetiredSet{}));
  r = {};
  r.add_neighbor("PEERS", "192.0.2.1");
  r.add_neighbor("PEERS", "192.0.2.1");
  EXPECT_EQ(r.neighbors["PEERS"], Strings{"192.0.2.1"});
}

TEST(IntentJson, NewIntentWritesOnlyItsFixedFields) {
  Intent i{.router_id = "r1"};
  EXPECT_EQ(base::Json(i).dump(),
            R"({"router_id":"r1","adopted_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
  Peer p{.name = "B", .kind = "customer", .asn = 64500};
  EXPECT_EQ(base::Json(p).dump(),
            R"({"id":"","name":"B","kind":"customer","asn":64500,"as_set_last_sync":"0001-01-01T00:00:00Z",)"
            R"("enabled":false,"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})");
  PrefixList l{.name = "CORV", .family = "inet"};
  EXPECT_EQ(base::Json(l).dump(), R"({"name":"CORV","family":"inet","prefixes":null})");
}

TEST(IntentJson, RoundTrip) {
  Intent i{.router_id = "r1", .local_asn = 64500};
  i.prefix_lists = {{.name = "CORV", .family = "inet", .prefixes = {"192.0.2.0/24"}, .automatic = true, .advertise = true}};
  i.upstreams = {{.id = "u1", .name = "Transit A", .policy_name = "TRANSIT-A", .peer_asn = 64600,
                  .neighbor_v4 = "192.0.2.1", .md5_v4 = "k", .export_communities = {"BLACKHOLE"},
                  .prepends = {{"P", "^64600$", 2}}, .enabled_v4 = true}};
  i.peers = {{.id = "p1", .name = "B", .kind = "peer", .asn = 65001, .neighbors_v6 = {"2001:db8::1"},
              .import_v6 = {{.prefix = "2001:db8::/32", .max_len = 48, .source = "irr", .origin = "AS65001"}},
              .as_set_asns = {65001, 65002}, .enabled = true}};
  i.updated_at = *base::parse_rfc3339("2026-12-15T07:35:12.5Z");
  i.retire_upstream(i.upstreams[0]);

  base::Json j = i;
  Intent back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, i);
  EXPECT_EQ(j["retired"].dump(), R"({"neighbors":{"UPSTREAM":["192.0.2.1"]},"policies":["TRANSIT-A-EXPORT"],"as_paths":["P"]})");
  EXPECT_TRUE(j["prefix_lists"][0]["auto"].get<bool>());
}

TEST(IntentJson, NullListsAndBadTypes) {
  Intent i;
  ASSERT_TRUE(base::decode_json_text(R"({"router_id":"r","prefix_lists":null,"peers":[{"asn":1,"neighbors_v4":null}]})", i));
  ASSERT_EQ(i.peers.size(), 1u);
  EXPECT_TRUE(i.peers[0].neighbors_v4.empty());

  auto r = base::decode_json_text(R"({"peers":[{"asn":"x"}]})", i);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("asn"), std::string::npos) << r.error().message();
  EXPECT_FALSE(base::decode_json_text(R"({"local_asn":4294967296})", i));
}

}  // namespace
}  // namespace cvbgp::routerbgp

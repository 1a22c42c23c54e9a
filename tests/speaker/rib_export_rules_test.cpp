// Who gets a path and what it looks like on the way out, as a table of
// source and target kinds.
#include <gtest/gtest.h>

#include "speaker/rib/export_rules.hpp"
#include "speaker_test_values.hpp"

namespace cvbgp::speaker {
namespace {

constexpr std::uint32_t kRouterA = 0x0A000002;  // 10.0.0.2
constexpr std::uint32_t kClusterX = 0x0A090909;  // 10.9.9.9
constexpr std::uint32_t kClusterY = 0x0A080808;  // 10.8.8.8

// The fields are local, eBGP and client, then the source's router ID and cluster ID.
const ExportSource kLocal{true, false, false, 0, 0};
const ExportSource kEbgp{false, true, false, 0x0B000001, 0};
const ExportSource kClient{false, false, true, kRouterA, kClusterX};
// Its cluster ID is 0, so the one added when its path is reflected has to come from the target.
const ExportSource kNonClient{false, false, false, kRouterA, 0};

// The target's cluster differs from the client source's, which lets the tests see whose was added.
// The IPv6 self address is the IPv4 one in mapped form.
ExportTarget target(bool ebgp, bool client) {
  ExportTarget t;
  t.ebgp = ebgp;
  t.rr_client = client;
  t.cluster_id = kClusterY;
  t.local_asn = 65000;
  t.self_v4 = ip("127.0.0.1");
  t.self_v6 = ip("127.0.0.1").to_v4_mapped();
  return t;
}

// Among iBGP peers, a path moves on if either end is a client. Non-client to non-client is the one
// refusal in the table.
TEST(ExportRules, WhoGetsWhat) {
  struct Case {
    const char* name;
    ExportSource source;
    bool to_ebgp, to_client, want;
  };
  const Case cases[] = {
      {"client to client", kClient, false, true, true},
      {"client to non-client", kClient, false, false, true},
      {"non-client to client", kNonClient, false, true, true},
      {"non-client to non-client", kNonClient, false, false, false},
      {"ebgp to non-client", kEbgp, false, false, true},
      {"non-client to ebgp", kNonClient, true, false, true},
      {"local to non-client", kLocal, false, false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_advertise(c.source, target(c.to_ebgp, c.to_client)), c.want) << c.name;
}

// Carries both a MED and a local pref, so the tests can tell whether export kept or dropped them.
Attributes learned() {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence, {64500}}}};
  a.next_hop = ip("192.0.2.7");
  a.med = 50;
  a.local_pref = 200;
  return a;
}

TEST(ExportRules, Reflection) {
  struct Case {
    const char* name;
    ExportSource source;
    bool to_client;
    std::vector<std::uint32_t> cluster_list;
  };
  const Case cases[] = {
      // A client's cluster goes in front when its path is reflected.
      {"client to non-client", kClient, false, {kClusterX}},
      // Towards a client, the client's cluster.
      {"non-client to client", kNonClient, true, {kClusterY}},
  };
  for (const auto& c : cases) {
    auto in = learned();
    // Starting with an entry shows that the new cluster is put in front and replaces nothing: the
    // first case must give kClusterX, then 0x01010101.
    in.cluster_list = {0x01010101};
    auto out = export_attributes(in, kIpv4Unicast, c.source, target(false, c.to_client));
    // Stops the test on an empty result, which the lines below would otherwise dereference.
    ASSERT_TRUE(out) << c.name;
    auto want = c.cluster_list;
    want.push_back(0x01010101);
    EXPECT_EQ(out->cluster_list, want) << c.name;
    EXPECT_EQ(out->originator_id, base::IpAddress::v4(kRouterA)) << c.name;
    EXPECT_EQ(out->next_hop, ip("192.0.2.7")) << c.name;  // unchanged
    EXPECT_EQ(out->local_pref, 200u) << c.name;
    EXPECT_EQ(out->as_path, in.as_path) << c.name;
  }
  // An ORIGINATOR_ID already there stays.
  auto in = learned();
  // The value has to differ from the source's router ID, or overwriting it would go unnoticed.
  in.originator_id = ip("10.5.5.5");
  EXPECT_EQ(export_attributes(in, kIpv4Unicast, kClient, target(false, true))->originator_id, ip("10.5.5.5"));
}

TEST(ExportRules, ToExternalPeers) {
  auto in = learned();
  in.originator_id = ip("10.5.5.5");
  in.cluster_list = {1};
  auto from_ibgp = export_attributes(in, kIpv4Unicast, kClient, target(true, false));
  ASSERT_TRUE(from_ibgp);
  // The local AS is put in front of the path as it leaves the AS.
  EXPECT_EQ(from_ibgp->as_path->to_string(), "65000 64500");
  EXPECT_EQ(from_ibgp->next_hop, ip("127.0.0.1"));
  // Local pref, originator ID and cluster list have meaning inside the AS alone, so an external
  // peer gets none of them.
  EXPECT_FALSE(from_ibgp->local_pref);
  EXPECT_EQ(from_ibgp->med, 50u);  // learned inside the AS
  EXPECT_FALSE(from_ibgp->originator_id);
  EXPECT_TRUE(from_ibgp->cluster_list.empty());

  // The same input with MED 50, now from an eBGP source: the kind of source decides whether the
  // MED is kept.
  auto from_ebgp = export_attributes(in, kIpv4Unicast, kEbgp, target(true, false));
  EXPECT_FALSE(from_ebgp->med);  // another AS's MED is not passed on

  Attributes v6;
  v6.origin = Origin::igp;
  v6.mp_next_hop = ip("2001:db8::7");
  // The link-local address belongs to the old next hop, so it must go when the next hop becomes
  // this speaker's own.
  v6.mp_link_local = ip("fe80::7");
  auto mapped = export_attributes(v6, kIpv6Unicast, kLocal, target(true, false));
  EXPECT_EQ(mapped->mp_next_hop, ip("::ffff:127.0.0.1"));
  EXPECT_FALSE(mapped->mp_link_local);
  // The input had no AS path at all, so the export has to create one holding just the local AS.
  EXPECT_EQ(mapped->as_path->to_string(), "65000");

  // Flow specification routes carry no next hop, so rewriting it to self must be skipped for this
  // family.
  Attributes flow;
  flow.origin = Origin::igp;
  auto f = export_attributes(flow, kIpv4FlowSpec, kLocal, target(true, false));
  EXPECT_FALSE(f->next_hop);
  EXPECT_FALSE(f->mp_next_hop);
}

TEST(ExportRules, ToInternalPeersFillsLocalPref) {
  Attributes a;
  // Local pref, origin and AS path are left unset. Export fills in 100, igp and a path that is
  // present but empty, since the local AS is not added towards iBGP peers.
  a.next_hop = ip("192.0.2.1");
  auto out = export_attributes(a, kIpv4Unicast, kLocal, target(false, false));
  EXPECT_EQ(out->local_pref, 100u);
  EXPECT_EQ(out->origin, Origin::igp);
  EXPECT_TRUE(out->as_path && out->as_path->empty());
  EXPECT_FALSE(out->originator_id);
}

TEST(ExportRules, WellKnownCommunities) {
  auto no_export = learned();
  no_export.communities = {kNoExport};
  // An empty result means the path is not sent. No-export stops it at the AS border but lets it
  // through to a client inside.
  EXPECT_FALSE(export_attributes(no_export, kIpv4Unicast, kClient, target(true, false)));
  EXPECT_TRUE(export_attributes(no_export, kIpv4Unicast, kClient, target(false, true)));
  auto no_advertise = learned();
  no_advertise.communities = {kNoAdvertise};
  // No-advertise is stricter: the internal client that could have the no-export path gets nothing
  // here.
  EXPECT_FALSE(export_attributes(no_advertise, kIpv4Unicast, kClient, target(false, true)));
}

}  // namespace
}  // namespace cvbgp::speaker

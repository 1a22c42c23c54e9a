// The RIB against fake sessions: Adj-RIB-In and Loc-RIB listings, local
// paths, reflection and export, and what goes on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "rib_harness.hpp"
#include "speaker/codec/update_builder.hpp"
#include "support/hex.hpp"

namespace cvbgp::speaker {
namespace {

using Opts = rib_test::RibHarness::PeerOptions;

// An empty `path` gives an AS_PATH that is there but has no segments, as on a path from within the
// AS. The next hop goes to `next_hop` or `mp_next_hop` by its family, not to both; some tests put
// an IPv4 hop on an IPv6 prefix to get a path that cannot be exported.
Attributes attrs(const char* next_hop, std::vector<std::uint32_t> path = {}, std::optional<std::uint32_t> local_pref = {}) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{};
  if (!path.empty()) a.as_path->segments.push_back({AsSegmentType::sequence, path});
  auto hop = ip(next_hop);
  if (hop.is_v4())
    a.next_hop = hop;
  else
    a.mp_next_hop = hop;
  a.local_pref = local_pref;
  return a;
}

ListPathRequest global(Family f = kIpv4Unicast) {
  ListPathRequest r;
  r.family = f;
  return r;
}

// Filtered paths are listed unless the caller says otherwise, so tests see what import rejected
// next to what it took.
ListPathRequest adj_in(const char* peer, bool include_filtered = true, Family f = kIpv4Unicast) {
  ListPathRequest r;
  r.table = TableType::adj_in;
  r.neighbor = peer;
  r.family = f;
  r.include_filtered = include_filtered;
  return r;
}

// Each test starts with a RIB that has no peers yet. `policy` comes first since `h` is given its
// address and must be destroyed before it. Tests that change the policy build a harness of their
// own under RibPolicy.
class RibTest : public testing::Test {
 protected:
  AcceptAll policy;
  rib_test::RibHarness h{&policy};
};

TEST_F(RibTest, BestPathAcrossPeersAndListings) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.announce("10.0.0.2", {pfx("192.0.2.0/24"), pfx("198.51.100.0/24")}, attrs("10.0.0.2", {}, 100));
  h.announce("10.0.0.3", {pfx("192.0.2.0/24")}, attrs("10.0.0.3", {}, 200));

  auto all = h.list(global());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].prefix, "192.0.2.0/24");
  ASSERT_EQ(all[0].paths.size(), 2u);
  EXPECT_TRUE(all[0].paths[0].best);
  EXPECT_EQ(all[0].paths[0].source, "10.0.0.3");  // higher LOCAL_PREF
  EXPECT_FALSE(all[0].paths[1].best);
  EXPECT_EQ(all[0].paths[1].source, "10.0.0.2");
  EXPECT_EQ(all[1].paths.size(), 1u);

  // In the Adj-RIB-In `best` tells whether the peer's path won in the Loc-RIB, so it depends on
  // the other peers' paths too.
  auto in = h.list(adj_in("10.0.0.2"));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_FALSE(in[0].paths[0].best);  // 192.0.2.0/24 lost to 10.0.0.3
  EXPECT_TRUE(in[1].paths[0].best);
  EXPECT_EQ(in[1].paths[0].source_asn, 65000u);
  EXPECT_FALSE(base::is_zero(in[1].paths[0].learned));

  auto counts = h.rib().counters(ip("10.0.0.2"));
  EXPECT_EQ(counts[kIpv4Unicast].received, 2u);
  EXPECT_EQ(counts[kIpv4Unicast].accepted, 2u);

  // The winner withdraws: the other path becomes best.
  h.withdraw("10.0.0.3", {pfx("192.0.2.0/24")});
  all = h.list(global());
  ASSERT_EQ(all[0].paths.size(), 1u);
  EXPECT_EQ(all[0].paths[0].source, "10.0.0.2");
  EXPECT_TRUE(h.list(adj_in("10.0.0.3")).empty());
}

TEST_F(RibTest, LoopedPathsAreKeptAsFilteredAndNeverBest) {
  h.up("10.0.0.2", {.asn = 65000, .client = true, .cluster_id = "10.9.9.9"});
  h.up("192.0.2.9", {.asn = 64500});
  auto ours = attrs("10.0.0.2");
  ours.cluster_list = {ip("10.9.9.9").v4_value()};
  auto originated_here = attrs("10.0.0.2");
  originated_here.originator_id = ip("10.0.0.1");
  auto as_loop = attrs("192.0.2.9", {64500, 65000});
  h.announce("10.0.0.2", {pfx("203.0.113.0/24")}, ours);
  h.announce("10.0.0.2", {pfx("203.0.113.128/25")}, originated_here);
  h.announce("192.0.2.9", {pfx("198.51.100.0/24")}, as_loop);

  EXPECT_TRUE(h.list(global()).empty());
  auto in = h.list(adj_in("10.0.0.2"));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_TRUE(in[0].paths[0].filtered);
  EXPECT_TRUE(in[1].paths[0].filtered);
  EXPECT_TRUE(h.list(adj_in("10.0.0.2", false)).empty());
  EXPECT_EQ(h.list(adj_in("192.0.2.9")).size(), 1u);
  auto counts = h.rib().counters(ip("10.0.0.2"));
  // Received counts filtered paths too: two came in and none passed.
  EXPECT_EQ(counts[kIpv4Unicast].received, 2u);
  EXPECT_EQ(counts[kIpv4Unicast].accepted, 0u);
}

TEST_F(RibTest, ListingErrorsAndEmptyTables) {
  EXPECT_TRUE(h.list(global()).empty());
  // An unknown neighbour is an error, unlike an empty table. These calls go to the RIB itself to
  // get at the error instead of a list.
  EXPECT_FALSE(h.rib().list(adj_in("10.0.0.77")));
  auto bad = global();
  bad.lookup = PathLookup{"192.0.2.0/33", LookupType::exact};
  EXPECT_FALSE(h.rib().list(bad));
  bad.lookup = PathLookup{"2001:db8::/32", LookupType::exact};
  EXPECT_FALSE(h.rib().list(bad));  // an IPv6 prefix in an IPv4 table
}

TEST_F(RibTest, Lookups) {
  h.up("10.0.0.2", {.asn = 65000});
  h.announce("10.0.0.2", {pfx("10.0.0.0/8"), pfx("10.1.0.0/16"), pfx("10.1.2.0/24"), pfx("10.2.0.0/16")},
             attrs("10.0.0.2"));
  struct Case {
    const char* prefix;
    LookupType type;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"10.1.0.0/16", LookupType::exact, {"10.1.0.0/16"}},
      {"10.1.0.0/17", LookupType::exact, {}},
      {"10.1.0.0/16", LookupType::more_specific, {"10.1.0.0/16", "10.1.2.0/24"}},
      {"10.0.0.0/8", LookupType::more_specific, {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.2.0.0/16"}},
      {"10.1.2.0/24", LookupType::covering, {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24"}},
      {"10.1.2.128/25", LookupType::covering, {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24"}},
      {"11.0.0.0/8", LookupType::covering, {}},
  };
  for (const auto& c : cases) {
    // Loc-RIB and Adj-RIB-In must give the same answers, since the one peer's paths are all in
    // both.
    for (auto request : {global(), adj_in("10.0.0.2")}) {
      request.lookup = PathLookup{c.prefix, c.type};
      std::vector<std::string> got;
      for (const auto& d : h.list(request)) got.push_back(d.prefix);
      EXPECT_EQ(got, c.want) << c.prefix << " lookup " << static_cast<int>(c.type);
    }
  }
}

// Local paths all carry LOCAL_PREF 100 here, which leaves the choice between two of them to later
// steps such as the next hop.
OriginatedPath local(const char* prefix, const char* next_hop, Family f = kIpv4Unicast) {
  return {f, pfx(prefix), attrs(next_hop, {}, 100)};
}

// Matches TCP (protocol 6) with port 25 towards `dst`. The destination prefix has to stay the
// first component: LocalPathErrors replaces it by index.
FlowSpecNlri flow(const char* dst) {
  return {Afi::ipv4,
          {FlowComponent::prefix_of(FlowComponentType::destination_prefix, pfx(dst)),
           FlowComponent::of(FlowComponentType::ip_protocol, {{flow_op::kEqual, 6}}),
           FlowComponent::of(FlowComponentType::port, {{flow_op::kEqual, 25}})}};
}

TEST_F(RibTest, LocalPathsKeyedByNextHop) {
  ASSERT_TRUE(h.rib().add_path(local("10.1.2.0/24", "192.0.2.1")));
  ASSERT_TRUE(h.rib().add_path(local("10.1.2.0/24", "192.0.2.2")));
  ASSERT_TRUE(h.rib().add_path(local("10.1.2.0/24", "192.0.2.2")));  // the same key again replaces
  auto all = h.list(global());
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].paths.size(), 2u);
  EXPECT_EQ(all[0].paths[0].source, "");
  EXPECT_EQ(*all[0].paths[0].attributes->next_hop, ip("192.0.2.1"));  // the lower next hop wins the tie

  ASSERT_TRUE(h.rib().delete_path(local("10.1.2.0/24", "192.0.2.1")));
  auto gone = h.rib().delete_path(local("10.1.2.0/24", "192.0.2.1"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "path not found");
  all = h.list(global());
  ASSERT_EQ(all[0].paths.size(), 1u);
  EXPECT_EQ(*all[0].paths[0].attributes->next_hop, ip("192.0.2.2"));

  ASSERT_TRUE(h.rib().add_path(local("2001:db8:1::/48", "2001:db8::1", kIpv6Unicast)));
  auto v6 = h.list(global(kIpv6Unicast));
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(*v6[0].paths[0].attributes->mp_next_hop, ip("2001:db8::1"));
}

TEST_F(RibTest, LocalPathErrors) {
  // The flow still says Afi::ipv4 and goes under the IPv4 family, so only a look at the
  // component's own prefix can find the mismatch.
  auto v6_flow = flow("192.0.2.0/24");
  v6_flow.components[0].prefix = pfx("2001:db8::/32");
  Attributes no_hop;
  struct Case {
    const char* name;
    OriginatedPath path;
  };
  // In the case of an IPv6 next hop for IPv4, attrs() fills `mp_next_hop` only, so `next_hop` is
  // unset as in the case without one. The multicast case has a valid prefix and next hop: its
  // family alone is refused.
  const Case cases[] = {
      {"IPv6 prefix under IPv4 FlowSpec", {kIpv4FlowSpec, v6_flow, no_hop}},
      {"IPv6 flow in the IPv4 family", {kIpv4FlowSpec, FlowSpecNlri{Afi::ipv6, {}}, no_hop}},
      {"FlowSpec with a next hop", {kIpv4FlowSpec, flow("192.0.2.0/24"), attrs("192.0.2.1")}},
      {"no next hop", {kIpv4Unicast, pfx("10.0.0.0/8"), no_hop}},
      {"unspecified next hop", local("10.0.0.0/8", "0.0.0.0")},
      {"IPv6 next hop for IPv4", local("10.0.0.0/8", "2001:db8::1")},
      {"IPv4 prefix in IPv6", local("10.0.0.0/8", "2001:db8::1", kIpv6Unicast)},
      {"multicast", local("10.0.0.0/8", "192.0.2.1", kIpv4Multicast)},
      {"a prefix as flow", {kIpv4FlowSpec, pfx("10.0.0.0/8"), no_hop}},
  };
  for (const auto& c : cases) EXPECT_FALSE(h.rib().add_path(c.path)) << c.name;
  // A refused path must leave nothing behind in the tables.
  EXPECT_TRUE(h.list(global()).empty());
  EXPECT_TRUE(h.list(global(kIpv4FlowSpec)).empty());
}

TEST_F(RibTest, FlowSpecPathGoesOutAsEncoded) {
  auto& peer = h.up("10.0.0.2", {.asn = 65000, .client = true});
  (void)peer;
  (void)h.raw("10.0.0.2");  // the End-of-RIB markers
  // No next hop is set, since add_path() refuses a FlowSpec path that has one. The AS number
  // 4200000000 does not fit into two octets, which makes the encoded community carry the
  // substitute.
  Attributes a;
  a.origin = Origin::igp;
  a.extended_communities = {ExtendedCommunity::traffic_rate(4200000000u, 0.0f)};
  ASSERT_TRUE(h.rib().add_path({kIpv4FlowSpec, flow("192.0.2.0/24"), a}));
  auto bytes = cvbgp::test::to_hex(h.raw("10.0.0.2"));
  // The NLRI of RFC 8955's first example, after the MP_REACH header with a
  // next hop of length 0 and the reserved octet.
  EXPECT_NE(bytes.find("0001850000" "0b0118c00002038106048119"), std::string::npos) << bytes;
  // traffic-rate: AS_TRANS (0x5ba0) for a 4-octet AS, rate 0.0.
  EXPECT_NE(bytes.find("80065ba000000000"), std::string::npos) << bytes;
  auto fs = h.list(global(kIpv4FlowSpec));
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].prefix, "dst 192.0.2.0/24 proto =6 port =25");
  // A prefix lookup in a FlowSpec table goes by destination: the flow is found under the prefix of
  // its first component.
  auto by_prefix = global(kIpv4FlowSpec);
  by_prefix.lookup = PathLookup{"192.0.2.0/24", LookupType::exact};
  EXPECT_EQ(h.list(by_prefix).size(), 1u);
  ASSERT_TRUE(h.rib().delete_path({kIpv4FlowSpec, flow("192.0.2.0/24"), a}));
  EXPECT_TRUE(h.list(global(kIpv4FlowSpec)).empty());
}

TEST_F(RibTest, NewPeerGetsTheTableThenEndOfRib) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.announce("10.0.0.2", {pfx("192.0.2.0/24"), pfx("2001:db8:1::/48")}, attrs("10.0.0.2"));
  auto v6 = attrs("2001:db8::2");
  h.announce("10.0.0.2", {pfx("2001:db8:2::/48")}, v6);
  h.up("10.0.0.3", {.asn = 65000, .client = true, .families = {kIpv4Unicast, kIpv6Unicast}});
  auto got = h.sent("10.0.0.3");
  // 2001:db8:1::/48 is missing here: it came with an IPv4 next hop only and cannot be sent as an
  // IPv6 route. 2001:db8:2::/48 came with an IPv6 one and goes out.
  auto want = std::vector<PrefixKey>{pfx("192.0.2.0/24"), pfx("2001:db8:2::/48")};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(rib_test::announced(got), want);
  std::vector<Family> eor;
  for (const auto& u : got)
    if (u.end_of_rib) eor.push_back(*u.end_of_rib);
  // One marker for each family the peer was brought up with, in that order.
  EXPECT_EQ(eor, (std::vector<Family>{kIpv4Unicast, kIpv6Unicast}));
  EXPECT_FALSE(got.back().announces());  // the markers come after the routes
}

TEST_F(RibTest, ReflectionOnTheWire) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.up("10.0.0.4", {.asn = 65000});
  h.up("10.0.0.5", {.asn = 65000});
  h.up("192.0.2.9", {.asn = 64500, .local = "192.0.2.1"});
  // sent() hands out what has gathered since the last call, so this drops the End-of-RIB markers
  // before the first announcement.
  for (auto a : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "192.0.2.9"}) (void)h.sent(a);

  h.announce("10.0.0.2", {pfx("203.0.113.0/24")}, attrs("10.0.0.2", {}, 150));
  h.announce("10.0.0.4", {pfx("198.51.100.0/24")}, attrs("10.0.0.4"));
  struct Want {
    const char* peer;
    std::vector<PrefixKey> prefixes;
  };
  const Want wants[] = {
      {"10.0.0.2", {pfx("198.51.100.0/24")}},                          // not its own back
      {"10.0.0.3", {pfx("198.51.100.0/24"), pfx("203.0.113.0/24")}},   // client: everything
      {"10.0.0.4", {pfx("203.0.113.0/24")}},                           // non-client: clients' only
      {"10.0.0.5", {pfx("203.0.113.0/24")}},
      {"192.0.2.9", {pfx("198.51.100.0/24"), pfx("203.0.113.0/24")}},  // eBGP: everything
  };
  std::map<std::string, std::vector<Update>> sent;
  for (const auto& w : wants) {
    sent[w.peer] = h.sent(w.peer);
    EXPECT_EQ(rib_test::announced(sent[w.peer]), w.prefixes) << w.peer;
  }
  // Reflection adds the originator and the reflector's cluster ID and leaves next hop and
  // LOCAL_PREF as received.
  const auto& to_non_client = sent["10.0.0.4"].at(0).attributes;
  EXPECT_EQ(to_non_client.originator_id, ip("10.0.0.2"));
  EXPECT_EQ(to_non_client.cluster_list, std::vector<std::uint32_t>{ip("10.0.0.1").v4_value()});
  EXPECT_EQ(to_non_client.next_hop, ip("10.0.0.2"));
  EXPECT_EQ(to_non_client.local_pref, 150u);
  // Towards eBGP the next hop becomes the session's local address, the speaker's AS 65000 goes
  // into the AS path, which was empty, and the originator is left out.
  for (const auto& u : sent["192.0.2.9"]) {
    EXPECT_EQ(u.attributes.next_hop, ip("192.0.2.1"));
    EXPECT_EQ(u.attributes.as_path->to_string(), "65000");
    EXPECT_FALSE(u.attributes.originator_id);
  }

  // Withdrawals follow the same way.
  h.withdraw("10.0.0.2", {pfx("203.0.113.0/24")});
  // The peers that had the path, clients or not, are each sent the withdrawal; its sender was not
  // given the path and gets nothing.
  for (auto a : {"10.0.0.3", "10.0.0.4", "10.0.0.5", "192.0.2.9"})
    EXPECT_EQ(rib_test::withdrawn(h.sent(a)), std::vector<PrefixKey>{pfx("203.0.113.0/24")}) << a;
  EXPECT_TRUE(h.sent("10.0.0.2").empty());

  // A session going down withdraws what it sent.
  h.rib().on_session_down(ip("10.0.0.4"));
  EXPECT_EQ(rib_test::withdrawn(h.sent("10.0.0.3")), std::vector<PrefixKey>{pfx("198.51.100.0/24")});
  EXPECT_TRUE(h.list(adj_in("10.0.0.4")).empty());
}

// Peers share a rewritten path only when they get the same octets: another
// cluster or another next hop self keeps them apart, on first use and after.
TEST_F(RibTest, EachPeerGetsItsOwnRewriteOfASharedPath) {
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.up("10.0.0.6", {.asn = 65000, .client = true, .cluster_id = "10.9.9.9"});
  h.up("10.0.0.4", {.asn = 65000});
  h.up("192.0.2.9", {.asn = 64500, .local = "192.0.2.1"});
  h.up("192.0.2.10", {.asn = 64500, .local = "192.0.2.5"});
  struct Want {
    const char* peer;
    const char* next_hop;
    std::vector<std::uint32_t> cluster_list;
  };
  const Want wants[] = {
      {"10.0.0.3", "10.0.0.4", {ip("10.0.0.1").v4_value()}},
      {"10.0.0.6", "10.0.0.4", {ip("10.9.9.9").v4_value()}},
      {"192.0.2.9", "192.0.2.1", {}},
      {"192.0.2.10", "192.0.2.5", {}},
  };
  for (const auto& w : wants) (void)h.sent(w.peer);
  (void)h.sent("10.0.0.4");
  // Both rounds announce the same attributes. In the second the RIB can reuse what it built in the
  // first, and a rewrite kept under too coarse a key would show as another peer's next hop or
  // cluster list.
  for (const char* prefix : {"198.51.100.0/24", "203.0.113.0/24"}) {
    h.announce("10.0.0.4", {pfx(prefix)}, attrs("10.0.0.4", {}, 120));
    for (const auto& w : wants) {
      auto got = h.sent(w.peer);
      ASSERT_EQ(rib_test::announced(got), std::vector<PrefixKey>{pfx(prefix)}) << w.peer << " " << prefix;
      EXPECT_EQ(got[0].attributes.next_hop, ip(w.next_hop)) << w.peer << " " << prefix;
      EXPECT_EQ(got[0].attributes.cluster_list, w.cluster_list) << w.peer << " " << prefix;
    }
  }
  EXPECT_TRUE(h.sent("10.0.0.4").empty());
}

// A path that cannot go out (no next hop of its family) replaces what was
// sent before: the peer gets a withdrawal rather than keeping the old path.
TEST_F(RibTest, PathThatCannotBeEncodedWithdrawsTheOldOne) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  (void)h.sent("10.0.0.3");
  const auto v6 = pfx("2001:db8::/32");
  h.announce("10.0.0.2", {v6}, attrs("2001:db8::2"));
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), std::vector<PrefixKey>{v6});
  h.announce("10.0.0.2", {v6}, attrs("10.0.0.2"));  // an IPv4 next hop only
  // The withdrawal depends on what the peer holds: where such a path has nothing to replace, as in
  // NewPeerGetsTheTableThenEndOfRib, it is just left out.
  auto got = h.sent("10.0.0.3");
  EXPECT_EQ(rib_test::withdrawn(got), std::vector<PrefixKey>{v6});
  EXPECT_TRUE(rib_test::announced(got).empty());
}

TEST_F(RibTest, NoExportStaysInside) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.up("192.0.2.9", {.asn = 64500, .local = "192.0.2.1"});
  (void)h.sent("10.0.0.3");
  (void)h.sent("192.0.2.9");
  auto a = attrs("10.0.0.2");
  a.communities = {kNoExport};
  h.announce("10.0.0.2", {pfx("203.0.113.0/24")}, a);
  // The iBGP peer still gets the path; the eBGP peer gets nothing, not even a withdrawal, as it
  // did not hold it.
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")).size(), 1u);
  EXPECT_TRUE(h.sent("192.0.2.9").empty());
}

TEST_F(RibTest, BetterPathReplacesWhatWasSent) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.up("10.0.0.4", {.asn = 65000, .client = true});
  (void)h.sent("10.0.0.4");
  h.announce("10.0.0.2", {pfx("203.0.113.0/24")}, attrs("10.0.0.2", {}, 100));
  EXPECT_EQ(h.sent("10.0.0.4").at(0).attributes.next_hop, ip("10.0.0.2"));
  h.announce("10.0.0.3", {pfx("203.0.113.0/24")}, attrs("10.0.0.3", {}, 300));
  auto replaced = h.sent("10.0.0.4");
  // One update does it: announcing the prefix again replaces the old path, so no withdrawal goes
  // ahead of it.
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].attributes.next_hop, ip("10.0.0.3"));
  // A path that loses changes nothing downstream.
  h.announce("10.0.0.2", {pfx("203.0.113.0/24")}, attrs("10.0.0.2", {}, 50));
  EXPECT_TRUE(h.sent("10.0.0.4").empty());
  // The sender of the best path had the other one; now it is withdrawn,
  // since its own path is never sent back.
  auto to_winner = h.sent("10.0.0.3");
  EXPECT_EQ(rib_test::announced(to_winner), std::vector<PrefixKey>{pfx("203.0.113.0/24")});
  EXPECT_EQ(rib_test::withdrawn(to_winner), std::vector<PrefixKey>{pfx("203.0.113.0/24")});
  EXPECT_FALSE(to_winner.back().announces());
}

TEST_F(RibTest, RouteRefreshResendsTheAdjRibOut) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.announce("10.0.0.2", {pfx("203.0.113.0/24"), pfx("198.51.100.0/24")}, attrs("10.0.0.2"));
  (void)h.sent("10.0.0.3");
  // A refresh sends the routes of the family again even though none changed, which a soft reset
  // out does not (see SoftResetsSendOnlyTheDifferences). For IPv6 there is no route to send, so
  // nothing comes.
  h.rib().on_route_refresh(ip("10.0.0.3"), kIpv4Unicast);
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), (std::vector<PrefixKey>{pfx("198.51.100.0/24"), pfx("203.0.113.0/24")}));
  h.rib().on_route_refresh(ip("10.0.0.3"), kIpv6Unicast);
  EXPECT_TRUE(h.sent("10.0.0.3").empty());
}

TEST_F(RibTest, FullSendQueueHoldsExportsBack) {
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.announce("10.0.0.2", {pfx("203.0.113.0/24"), pfx("198.51.100.0/24")}, attrs("10.0.0.2"));
  // The count is shared with the harness, so the test can play a send queue that is over the limit
  // when the peer comes up and empty later.
  auto backlog = std::make_shared<std::atomic<std::size_t>>(kSendHighWater + 1);
  h.up("10.0.0.3", {.asn = 65000, .client = true, .families = {kIpv4Unicast}, .backlog = backlog});
  h.announce("10.0.0.2", {pfx("192.0.2.0/24")}, attrs("10.0.0.2"));
  h.withdraw("10.0.0.2", {pfx("198.51.100.0/24")});
  EXPECT_TRUE(h.sent("10.0.0.3").empty());  // not even End-of-RIB

  *backlog = 0;
  h.rib().on_send_drained(ip("10.0.0.3"));
  auto got = h.sent("10.0.0.3");
  // What holds now, nothing of what came and went meanwhile.
  EXPECT_EQ(rib_test::announced(got), (std::vector<PrefixKey>{pfx("192.0.2.0/24"), pfx("203.0.113.0/24")}));
  EXPECT_TRUE(rib_test::withdrawn(got).empty());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().end_of_rib, kIpv4Unicast);
}

// Rejects the prefixes in `rejected`, on import or on export.
class RejectSome final : public RoutePolicy {
 public:
  std::set<PrefixKey> import_rejected, export_rejected;
  Verdict evaluate_import(const PolicySubject& s, const Attributes&, std::optional<Attributes>&) const override {
    return import_rejected.contains(std::get<PrefixKey>(*s.nlri)) ? Verdict::reject : Verdict::accept;
  }
  Verdict evaluate_export(const PolicySubject& s, const Attributes& in, std::optional<Attributes>& changed) const override {
    if (export_rejected.contains(std::get<PrefixKey>(*s.nlri))) return Verdict::reject;
    changed = in;
    changed->med = 7;
    return Verdict::accept;
  }
  bool import_is_trivial(const base::IpAddress*) const override { return import_rejected.empty(); }
  // With no rejected prefix export counts as trivial, and paths go out without the MED 7 that
  // evaluate_export() sets. Filling `export_rejected` therefore changes the accepted paths too.
  bool export_is_trivial() const override { return export_rejected.empty(); }
};

TEST(RibPolicy, SoftResetsSendOnlyTheDifferences) {
  RejectSome policy;
  rib_test::RibHarness h(&policy);
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true});
  h.announce("10.0.0.2", {pfx("203.0.113.0/24"), pfx("198.51.100.0/24")}, attrs("10.0.0.2"));
  (void)h.sent("10.0.0.3");

  // Nothing changed: a reset out sends nothing.
  h.rib().soft_reset(ip("10.0.0.3"), SoftResetDirection::out);
  EXPECT_TRUE(h.sent("10.0.0.3").empty());

  // Import now rejects one prefix; the reset in withdraws it downstream and
  // keeps it, filtered, in the Adj-RIB-In.
  policy.import_rejected = {pfx("203.0.113.0/24")};
  h.rib().soft_reset(ip("10.0.0.2"), SoftResetDirection::in);
  EXPECT_EQ(rib_test::withdrawn(h.sent("10.0.0.3")), std::vector<PrefixKey>{pfx("203.0.113.0/24")});
  auto in = h.list(adj_in("10.0.0.2"));
  ASSERT_EQ(in.size(), 2u);
  EXPECT_TRUE(in[1].paths[0].filtered);
  EXPECT_EQ(h.rib().counters(ip("10.0.0.2"))[kIpv4Unicast].accepted, 1u);
  // The rejected path was kept in the Adj-RIB-In, so a reset in brings it back without the peer
  // announcing it again.
  policy.import_rejected.clear();
  h.rib().soft_reset(ip("10.0.0.2"), SoftResetDirection::in);
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), std::vector<PrefixKey>{pfx("203.0.113.0/24")});

  // Export policy: one rejected, the other changed.
  policy.export_rejected = {pfx("198.51.100.0/24")};
  h.rib().soft_reset(ip("10.0.0.3"), SoftResetDirection::out);
  auto out = h.sent("10.0.0.3");
  EXPECT_EQ(rib_test::withdrawn(out), std::vector<PrefixKey>{pfx("198.51.100.0/24")});
  // This prefix was not rejected; it is sent again because its MED went from none to 7.
  EXPECT_EQ(rib_test::announced(out), std::vector<PrefixKey>{pfx("203.0.113.0/24")});
  EXPECT_EQ(out.back().attributes.med, 7u);
  // A reset for an unknown peer fails.
  EXPECT_FALSE(h.rib().soft_reset(ip("10.0.0.99"), SoftResetDirection::both));
}

// Import per prefix: reject it, set a MED on it, or (absent) take it as it is.
class ImportByPrefix final : public RoutePolicy {
 public:
  std::map<PrefixKey, std::optional<std::uint32_t>> rules;  // nullopt: reject
  Verdict evaluate_import(const PolicySubject& s, const Attributes& in, std::optional<Attributes>& changed) const override {
    auto it = rules.find(std::get<PrefixKey>(*s.nlri));
    if (it == rules.end()) return Verdict::accept;
    if (!it->second) return Verdict::reject;
    changed = in;
    changed->med = *it->second;
    return Verdict::accept;
  }
  Verdict evaluate_export(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const override {
    return Verdict::accept;
  }
  bool import_is_trivial(const base::IpAddress*) const override { return false; }
  bool export_is_trivial() const override { return true; }
};

// What import made of each path stays right through changes of policy,
// re-announcements and withdrawals; the Adj-RIB-In keeps the received set.
TEST(RibPolicy, ImportResultsFollowPolicyAndUpdates) {
  ImportByPrefix policy;
  rib_test::RibHarness h(&policy);
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  const auto p1 = pfx("192.0.2.0/24"), p2 = pfx("198.51.100.0/24"), p3 = pfx("203.0.113.0/24");
  struct Step {
    const char* name;
    std::function<void()> act;
    // Here nullopt means a path in the Loc-RIB without a MED, whereas in `ImportByPrefix::rules`
    // it means reject.
    std::map<PrefixKey, std::optional<std::uint32_t>> meds;  // in the Loc-RIB; absent: not there
    std::uint32_t local_pref;
    std::size_t accepted;
  };
  // The steps build on each other and must run in this order. p1 shows that import starts from the
  // received attributes: it has MED 5 after the first step and none after the second, whose rules
  // do not name it. In the last step p3 was filtered already, so the accepted counter falls by
  // one, not two.
  const Step steps[] = {
      {"first import",
       [&] {
         policy.rules = {{p1, 5}, {p2, std::nullopt}};
         h.announce("10.0.0.2", {p1, p2, p3}, attrs("10.0.0.2", {}, 100));
       },
       {{p1, 5}, {p3, std::nullopt}},
       100,
       2},
      {"policy changed, reset in",
       [&] {
         policy.rules = {{p2, 9}, {p3, std::nullopt}};
         h.rib().soft_reset(ip("10.0.0.2"), SoftResetDirection::in);
       },
       {{p1, std::nullopt}, {p2, 9}},
       100,
       2},
      {"announced again", [&] { h.announce("10.0.0.2", {p1, p2, p3}, attrs("10.0.0.2", {}, 150)); },
       {{p1, std::nullopt}, {p2, 9}},
       150,
       2},
      {"withdrawn", [&] { h.withdraw("10.0.0.2", {p2, p3}); }, {{p1, std::nullopt}}, 150, 1},
  };
  for (const auto& step : steps) {
    step.act();
    std::map<PrefixKey, std::optional<std::uint32_t>> meds;
    for (const auto& d : h.list(global())) {
      meds[std::get<PrefixKey>(d.nlri)] = d.paths.at(0).attributes->med;
      EXPECT_EQ(d.paths[0].attributes->local_pref, step.local_pref) << step.name;
    }
    EXPECT_EQ(meds, step.meds) << step.name;
    for (const auto& d : h.list(adj_in("10.0.0.2"))) {
      EXPECT_FALSE(d.paths.at(0).attributes->med) << step.name << ": the Adj-RIB-In holds what was received";
      // With a single peer, a prefix that is received but missing from the Loc-RIB can only have
      // been rejected on import, so it must be marked filtered here.
      EXPECT_EQ(d.paths[0].filtered, !step.meds.contains(std::get<PrefixKey>(d.nlri))) << step.name;
    }
    EXPECT_EQ(h.rib().counters(ip("10.0.0.2"))[kIpv4Unicast].accepted, step.accepted) << step.name;
  }
}

// Members of one export class share what is built for them; one whose queue
// is full falls behind and later gets exactly the difference from what it
// holds, whatever the others were sent meanwhile.
TEST_F(RibTest, MemberBehindItsClassCatchesUpFromWhatItHolds) {
  auto backlog = std::make_shared<std::atomic<std::size_t>>(0);
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true, .families = {kIpv4Unicast}, .backlog = backlog});
  h.up("10.0.0.4", {.asn = 65000, .client = true, .families = {kIpv4Unicast}});
  const auto kept = pfx("192.0.2.0/24"), changed = pfx("198.51.100.0/24"), gone = pfx("203.0.113.0/24"),
             fleeting = pfx("233.252.0.0/24"), added = pfx("100.64.0.0/24");
  h.announce("10.0.0.2", {kept, changed, gone}, attrs("10.0.0.2", {}, 100));
  (void)h.sent("10.0.0.3");
  (void)h.sent("10.0.0.4");

  *backlog = kSendHighWater + 1;
  h.announce("10.0.0.2", {changed}, attrs("10.0.0.2", {}, 200));
  h.withdraw("10.0.0.2", {gone});
  h.announce("10.0.0.2", {fleeting, added}, attrs("10.0.0.2", {}, 100));
  auto in_step = h.sent("10.0.0.4");
  h.withdraw("10.0.0.2", {fleeting});
  for (auto& u : h.sent("10.0.0.4")) in_step.push_back(std::move(u));
  EXPECT_EQ(rib_test::announced(in_step), (std::vector<PrefixKey>{added, changed, fleeting}));
  EXPECT_EQ(rib_test::withdrawn(in_step), (std::vector<PrefixKey>{gone, fleeting}));
  EXPECT_TRUE(h.sent("10.0.0.3").empty());

  *backlog = 0;
  h.rib().on_send_drained(ip("10.0.0.3"));
  auto behind = h.sent("10.0.0.3");
  // The difference between what the peer held (`kept`, `changed` and `gone`, at 100) and the
  // present table: `kept` is not sent again, and `fleeting` does not appear because the peer did
  // not have it.
  EXPECT_EQ(rib_test::announced(behind), (std::vector<PrefixKey>{added, changed}));
  EXPECT_EQ(rib_test::withdrawn(behind), std::vector<PrefixKey>{gone});
  for (const auto& u : behind)
    for (const auto& p : u.nlri) EXPECT_EQ(u.attributes.local_pref, p == changed ? 200u : 100u);
  EXPECT_TRUE(h.sent("10.0.0.4").empty());
}

// A peer alone in its class is never shown its own paths, however they
// change; a better path from elsewhere reaches it and goes again when its
// own is best once more, and a peer joining the class later gets the path
// as it stands.
TEST_F(RibTest, PeerAloneInItsClassAndOneJoiningLater) {
  const char *alone = "10.0.0.2", *non_client = "10.0.0.4", *joining = "10.0.0.3";
  h.up(alone, {.asn = 65000, .client = true});
  h.up(non_client, {.asn = 65000});
  for (auto a : {alone, non_client}) (void)h.sent(a);  // the End-of-RIB markers
  const auto p = pfx("192.0.2.0/24"), q = pfx("198.51.100.0/24");
  h.announce(alone, {p, q}, attrs(alone, {}, 100));
  h.announce(alone, {p}, attrs(alone, {}, 200));
  EXPECT_TRUE(h.sent(alone).empty());
  (void)h.sent(non_client);

  // 300 beats the 200 of the peer's own path, so the reflected path goes to it. After the
  // withdrawal its own path is best again and, as that is not sent back, the peer gets a
  // withdrawal rather than a replacement.
  h.announce(non_client, {p}, attrs(non_client, {}, 300));
  auto got = h.sent(alone);
  ASSERT_EQ(rib_test::announced(got), std::vector<PrefixKey>{p});
  EXPECT_EQ(got[0].attributes.local_pref, 300u);
  h.withdraw(non_client, {p});
  got = h.sent(alone);
  EXPECT_TRUE(rib_test::announced(got).empty());
  EXPECT_EQ(rib_test::withdrawn(got), std::vector<PrefixKey>{p});

  // The newcomer gets the attributes as last announced: 200 for `p`, not the 100 it started with.
  h.up(joining, {.asn = 65000, .client = true});
  got = h.sent(joining);
  EXPECT_EQ(rib_test::announced(got), (std::vector<PrefixKey>{p, q}));
  for (const auto& u : got)
    for (const auto& prefix : u.nlri) EXPECT_EQ(u.attributes.local_pref, prefix == p ? 200u : 100u);
  // Now the class has two members, one of them the sender: the change goes to the other alone.
  h.announce(alone, {q}, attrs(alone, {}, 150));
  got = h.sent(joining);
  ASSERT_EQ(rib_test::announced(got), std::vector<PrefixKey>{q});
  EXPECT_EQ(got[0].attributes.local_pref, 150u);
  h.withdraw(alone, {p});
  EXPECT_EQ(rib_test::withdrawn(h.sent(joining)), std::vector<PrefixKey>{p});
  EXPECT_TRUE(h.sent(alone).empty());
}

// Rejects export to one neighbour.
class RejectTo final : public RoutePolicy {
 public:
  std::optional<base::IpAddress> rejected;
  Verdict evaluate_import(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const override {
    return Verdict::accept;
  }
  Verdict evaluate_export(const PolicySubject& s, const Attributes&, std::optional<Attributes>&) const override {
    // The check on `rejected` comes first, as an empty optional must not be dereferenced.
    return rejected && *s.neighbor == *rejected ? Verdict::reject : Verdict::accept;
  }
  bool import_is_trivial(const base::IpAddress*) const override { return true; }
  // Follows `rejected`, so setting or clearing it moves export between trivial and per neighbour,
  // which is what splits the peers and joins them again.
  bool export_is_trivial() const override { return !rejected; }
};

// Peers that share exports while there is no export policy are told apart
// once one tells them apart, and share again after.
TEST(RibPolicy, ExportPolicyByNeighbourSplitsAClass) {
  RejectTo policy;
  rib_test::RibHarness h(&policy);
  h.up("10.0.0.2", {.asn = 65000, .client = true});
  h.up("10.0.0.3", {.asn = 65000, .client = true, .families = {kIpv4Unicast}});
  h.up("10.0.0.4", {.asn = 65000, .client = true, .families = {kIpv4Unicast}});
  const auto first = pfx("192.0.2.0/24"), second = pfx("198.51.100.0/24"), third = pfx("203.0.113.0/24");
  h.announce("10.0.0.2", {first}, attrs("10.0.0.2"));
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), std::vector<PrefixKey>{first});
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.4")), std::vector<PrefixKey>{first});

  policy.rejected = ip("10.0.0.4");
  for (auto peer : {"10.0.0.3", "10.0.0.4"}) h.rib().soft_reset(ip(peer), SoftResetDirection::out);
  EXPECT_TRUE(h.sent("10.0.0.3").empty());
  auto to_rejected = h.sent("10.0.0.4");
  EXPECT_EQ(rib_test::withdrawn(to_rejected), std::vector<PrefixKey>{first});
  EXPECT_TRUE(rib_test::announced(to_rejected).empty());
  h.announce("10.0.0.2", {second}, attrs("10.0.0.2"));
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), std::vector<PrefixKey>{second});
  EXPECT_TRUE(h.sent("10.0.0.4").empty());

  // Without the policy the peer gets what it lacks, on the next change.
  policy.rejected.reset();
  h.announce("10.0.0.2", {third}, attrs("10.0.0.2"));
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.3")), std::vector<PrefixKey>{third});
  EXPECT_EQ(rib_test::announced(h.sent("10.0.0.4")), (std::vector<PrefixKey>{first, second, third}));
  // Both peers hold the same paths again, so the withdrawal reaches each of them.
  h.withdraw("10.0.0.2", {first});
  EXPECT_EQ(rib_test::withdrawn(h.sent("10.0.0.3")), std::vector<PrefixKey>{first});
  EXPECT_EQ(rib_test::withdrawn(h.sent("10.0.0.4")), std::vector<PrefixKey>{first});
}

}  // namespace
}  // namespace cvbgp::speaker

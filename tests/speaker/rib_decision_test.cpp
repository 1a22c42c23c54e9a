/*
 * Checks how compare_paths picks the better of two BGP paths and which decision step it reports.
 * Both paths start out equal except for their addresses, a table row then changes a few fields,
 * and the result is compared with the expected winner and reason. Because the reason is checked
 * too, a row fails if the right path wins at the wrong step. The attribute pointers are set after
 * the row's changes and just before the comparison.
 */
#include "speaker/rib/decision.hpp"

#include <gtest/gtest.h>

#include "speaker_test_values.hpp"

namespace cvbgp::speaker {
namespace {

AsPath as_path(std::vector<std::uint32_t> asns) { return AsPath{{AsSegment{AsSegmentType::sequence, std::move(asns)}}}; }

// The candidate refers to its attributes by pointer, so this pair has to stay in place while it is
// compared.
struct DecisionPath {
  Attributes attrs;
  PathCandidate cand;
};

// One address serves as next hop, peer address and router ID. Two paths from different peers
// therefore tie on the attributes and, left unchanged, are settled by router ID.
DecisionPath learned(const char* peer, bool ebgp = false) {
  DecisionPath p;
  p.attrs.origin = Origin::igp;
  p.attrs.as_path = as_path({64500});
  p.attrs.next_hop = ip(peer);
  p.cand.ebgp = ebgp;
  p.cand.peer_address = ip(peer);
  p.cand.peer_router_id = ip(peer);
  return p;
}

TEST(Decision, CompetingPathsTable) {
  struct Case {
    const char* name;
    std::function<void(DecisionPath&, DecisionPath&)> setup;  // a is the first path, b the second
    bool first_wins;
    DecisionReason reason;
  };
  // A row must leave the steps before its own tied, or an earlier one would decide and be reported
  // instead.
  const Case cases[] = {
      {"higher local pref", [](DecisionPath& a, DecisionPath& b) { a.attrs.local_pref = 200; b.attrs.local_pref = 150; }, true,
       DecisionReason::local_pref},
      {"absent local pref counts 100", [](DecisionPath& a, DecisionPath& b) { b.attrs.local_pref = 101; (void)a; }, false,
       DecisionReason::local_pref},
      {"shorter as path", [](DecisionPath& a, DecisionPath& b) { a.attrs.as_path = as_path({1, 2, 3}); b.attrs.as_path = as_path({1, 2}); },
       false, DecisionReason::as_path_length},
      {"a set counts one",
       [](DecisionPath& a, DecisionPath& b) {
         // The sequence counts 1 and the whole set counts 1, so this path has length 2 and beats
         // the 3 of the other.
         a.attrs.as_path = AsPath{{AsSegment{AsSegmentType::sequence, {1}}, AsSegment{AsSegmentType::set, {7, 8, 9}}}};
         b.attrs.as_path = as_path({1, 2, 3});
       },
       true, DecisionReason::as_path_length},
      {"lower origin", [](DecisionPath& a, DecisionPath& b) { a.attrs.origin = Origin::incomplete; b.attrs.origin = Origin::egp; },
       false, DecisionReason::origin},
      {"lower med from the same neighbour AS",
       [](DecisionPath& a, DecisionPath& b) { a.attrs.med = 10; b.attrs.med = 5; }, false, DecisionReason::med},
      {"absent med counts 0", [](DecisionPath& a, DecisionPath& b) { b.attrs.med = 5; (void)a; }, true, DecisionReason::med},
      {"med ignored across neighbour ASes, then ebgp wins",
       [](DecisionPath& a, DecisionPath& b) {
         // The neighbour AS is now 64501 against 64500, so the MEDs are not compared. If they
         // were, 50 would lose to 5 and b would win.
         a.attrs.as_path = as_path({64501});
         a.attrs.med = 50;
         b.attrs.med = 5;
         a.cand.ebgp = true;
       },
       true, DecisionReason::ebgp_over_ibgp},
      {"ebgp over ibgp", [](DecisionPath& a, DecisionPath& b) { b.cand.ebgp = true; (void)a; }, false, DecisionReason::ebgp_over_ibgp},
      {"lower router id", [](DecisionPath&, DecisionPath&) {}, true, DecisionReason::router_id},
      {"originator id stands in for router id",
       [](DecisionPath& a, DecisionPath& b) { a.attrs.originator_id = ip("10.9.9.9"); b.attrs.originator_id = ip("10.0.0.1"); }, false,
       DecisionReason::router_id},
      {"shorter cluster list",
       [](DecisionPath& a, DecisionPath& b) {
         // Equal originator IDs tie the router ID step although the peers' own router IDs differ,
         // which leaves list lengths 2 and 1 to decide.
         a.attrs.originator_id = b.attrs.originator_id = ip("10.0.0.1");
         a.attrs.cluster_list = {1, 2};
         b.attrs.cluster_list = {1};
       },
       false, DecisionReason::cluster_list_length},
      {"lower peer address",
       [](DecisionPath& a, DecisionPath& b) {
         a.cand.peer_router_id = b.cand.peer_router_id = ip("10.0.0.1");
         (void)a;
         (void)b;
       },
       true, DecisionReason::peer_address},
      {"local path before learned ones",
       [](DecisionPath& a, DecisionPath& b) {
         b.attrs.as_path = a.attrs.as_path;
         a.cand.peer_router_id = b.cand.peer_router_id = ip("10.0.0.1");
         // A local path has no peer, so its address is a default one. The win is reported as
         // peer_address, not under a reason of its own.
         b.cand.local = true;
         b.cand.peer_address = base::IpAddress();
       },
       false, DecisionReason::peer_address},
      {"two local paths ordered by next hop",
       [](DecisionPath& a, DecisionPath& b) {
         for (DecisionPath* p : {&a, &b}) {
           p->cand.local = true;
           p->cand.peer_address = base::IpAddress();
           p->cand.peer_router_id = ip("10.0.0.1");
         }
         a.attrs.next_hop = ip("192.0.2.20");
         b.attrs.next_hop = ip("192.0.2.3");
       },
       false, DecisionReason::next_hop},
      {"identical", [](DecisionPath& a, DecisionPath& b) { b = a; }, true, DecisionReason::equal},
  };
  for (const auto& c : cases) {
    DecisionPath a = learned("10.0.0.1"), b = learned("10.0.0.2");
    c.setup(a, b);
    // Set here and not in learned(), since a pointer taken there would refer to the function's
    // local. It also keeps the identical row, which copies a over b, from leaving both on the same
    // attributes.
    a.cand.attributes = &a.attrs;
    b.cand.attributes = &b.attrs;
    Decision d = compare_paths(a.cand, b.cand);
    EXPECT_EQ(d.reason, c.reason) << c.name << ": got " << decision_reason_name(d.reason);
    EXPECT_EQ(d.first_wins, c.first_wins) << c.name;
    // The same pair the other way round gives the other winner for the same reason.
    if (c.reason != DecisionReason::equal) {
      // Equal paths are left out because the first one is named whichever way round they are
      // given.
      Decision r = compare_paths(b.cand, a.cand);
      EXPECT_EQ(r.reason, c.reason) << c.name;
      EXPECT_NE(r.first_wins, d.first_wins) << c.name;
    }
  }
}

}  // namespace
}  // namespace cvbgp::speaker

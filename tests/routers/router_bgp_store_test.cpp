// The BGP intent store: copies only, a change stored whole or not at all,
// and the "router_bgp" section of the state file.
#include "routers/router_bgp_store.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.hpp"

namespace cvbgp::routers {
namespace {

routerbgp::Peer store_test_peer(std::string id, std::uint32_t asn, std::string name) {
  routerbgp::Peer p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = "customer";
  p.asn = asn;
  p.neighbors_v4 = {"192.0.2." + std::to_string(asn % 200)};
  p.enabled = true;
  return p;
}

// Adds a peer to r1 through mutate, which creates the intent when there is none, and drops the
// copy that mutate returns. The callback itself can't refuse, so an error from here is the store's
// own verdict on the changed intent.
base::Result<void> add_store_test_peer(RouterBGPStore& s, routerbgp::Peer p) {
  auto r = s.mutate("r1", [&](routerbgp::Intent& in) -> base::Result<void> {
    in.peers.push_back(p);
    return {};
  });
  if (!r) return base::fail(r.error());
  return {};
}

TEST(RouterBGPStore, CopiesAreIndependentAndNewIntentsStartEmpty) {
  RouterBGPStore s;
  EXPECT_FALSE(s.get("r1"));
  auto made = s.mutate("r1", [](routerbgp::Intent& in) -> base::Result<void> {
    in.local_asn = 64999;
    return {};
  });
  ASSERT_TRUE(made) << made.error().message();
  // The callback set just local_asn; the store filled in router_id from the id given to mutate.
  EXPECT_EQ(made->router_id, "r1");
  EXPECT_EQ(made->local_asn, 64999u);
  EXPECT_TRUE(made->prefix_lists.empty() && made->upstreams.empty() && made->peers.empty());
  EXPECT_FALSE(made->retired);

  auto copy = s.get("r1");
  ASSERT_TRUE(copy);
  // Edits both objects that were handed out, the one from get and the one from mutate. If either
  // shared state with the store, the next get would show 1 or 2 instead of 64999, or a peer.
  copy->local_asn = 1;
  copy->peers.push_back(store_test_peer("p", 64500, "x"));
  made->local_asn = 2;
  EXPECT_EQ(s.get("r1")->local_asn, 64999u);
  EXPECT_TRUE(s.get("r1")->peers.empty());
}

TEST(RouterBGPStore, FailedChangeOrValidationLeavesTheIntentUntouched) {
  RouterBGPStore s;
  ASSERT_TRUE(add_store_test_peer(s, store_test_peer("p1", 64500, "first")));
  const routerbgp::Intent before = *s.get("r1");

  // The callback edits first and fails afterwards, so this passes only if the edits never reach
  // the stored intent.
  auto failing = s.mutate("r1", [](routerbgp::Intent& in) -> base::Result<void> {
    in.peers.clear();
    in.local_asn = 7;
    return base::fail("refused by the change");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "refused by the change");
  EXPECT_EQ(*s.get("r1"), before);

  // The second way to fail: the callback succeeds, but p2 has the same AS number as p1 and the
  // check of the whole intent refuses the result.
  auto invalid = add_store_test_peer(s, store_test_peer("p2", 64500, "second"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "AS64500 used by both first and second (per-AS policies collide)");
  EXPECT_EQ(*s.get("r1"), before);  // updated_at included

  // A failed change for a router without intent stores nothing either.
  EXPECT_FALSE(s.mutate("r2", [](routerbgp::Intent&) -> base::Result<void> { return base::fail("no"); }));
  EXPECT_FALSE(s.get("r2"));
}

TEST(RouterBGPStore, StoredIntentsAreSortedAndClearRetiredMovesUpdatedAt) {
  RouterBGPStore s;
  // Added in descending AS order so that the sort shows: 64510 goes in first and must come out
  // second.
  ASSERT_TRUE(add_store_test_peer(s, store_test_peer("p1", 64510, "b")));
  ASSERT_TRUE(add_store_test_peer(s, store_test_peer("p2", 64501, "a")));
  auto stored = s.get("r1");
  ASSERT_EQ(stored->peers.size(), 2u);
  EXPECT_EQ(stored->peers[0].asn, 64501u);

  const auto stamped = stored->updated_at;
  s.clear_retired("r1");  // no retired set: the time still moves
  EXPECT_GT(s.get("r1")->updated_at, stamped);

  // After the sort, peers[0] is the peer with AS 64501. Retiring it gives the intent a retired
  // set, so that the next clear_retired has something to remove.
  auto retired = s.mutate("r1", [](routerbgp::Intent& in) -> base::Result<void> {
    in.retire_peer(in.peers[0]);
    return {};
  });
  ASSERT_TRUE(retired && retired->retired);
  s.clear_retired("r1");
  EXPECT_FALSE(s.get("r1")->retired);
  s.clear_retired("unknown");  // nothing to do, no failure
  EXPECT_FALSE(s.get("unknown"));

  s.drop("r1");
  // Dropping an id that is already gone is allowed and changes nothing.
  s.drop("r1");
  EXPECT_FALSE(s.get("r1"));
}

TEST(RouterBGPStore, SectionRoundTripsAndIsAbsentWhenEmpty) {
  RouterBGPStore s;
  EXPECT_EQ(s.export_section(), "");
  // Stored as r2 and then r1, so the ascending order checked below can't come from the order of
  // insertion.
  for (const char* id : {"r2", "r1"})
    ASSERT_TRUE(s.mutate(id, [](routerbgp::Intent& in) -> base::Result<void> {
      in.local_asn = 64512;
      return {};
    }));
  const std::string section = s.export_section();
  // ordered_json keeps the members in the order of the text. The plain json type would sort the
  // keys itself and hide a wrong order.
  auto doc = nlohmann::ordered_json::parse(section);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "r1");  // ascending

  RouterBGPStore restored;
  EXPECT_EQ(restored.load(section), 2u);
  // Compares whole intents, updated_at included, so loading has to keep the stored time and not
  // stamp a new one.
  EXPECT_EQ(restored.get("r1"), s.get("r1"));
  EXPECT_EQ(restored.export_section(), section);
}

TEST(RouterBGPStore, LoadTakesNamedNonNullMembersUnderTheirName) {
  RouterBGPStore s;
  ASSERT_TRUE(s.mutate("r9", [](routerbgp::Intent&) -> base::Result<void> { return {}; }));
  // Of three members one is loaded, hence 1. The member name "r1" wins over the router_id inside
  // it, the member with an empty name is skipped although its value would decode, and so is the
  // null.
  EXPECT_EQ(s.load(R"({"r1": {"router_id": "other", "local_asn": 64600}, "": {"local_asn": 1}, "r2": null})"), 1u);
  auto r1 = s.get("r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->router_id, "r1");
  EXPECT_EQ(r1->local_asn, 64600u);
  EXPECT_FALSE(s.get("r2"));
  EXPECT_FALSE(s.get(""));
  EXPECT_TRUE(s.get("r9"));  // entries not in the text stay
  EXPECT_EQ(s.load(""), 0u);
}

TEST(RouterBGPStore, UndecodableSectionIsLoggedAndChangesNothing) {
  // The first two are valid JSON but not objects, and the third isn't JSON. The last parses and
  // fails only when a field is decoded, and must still leave the stored r1 at 5.
  const char* bad[] = {"[1, 2]", "\"text\"", "{not json", R"({"r1": {"local_asn": "high"}})"};
  for (const char* text : bad) {
    // A new capture and a new store for each text, so that the single log record and load_failed
    // belong to that text alone.
    test::LogCapture logs;
    RouterBGPStore s;
    ASSERT_TRUE(s.mutate("r1", [](routerbgp::Intent& in) -> base::Result<void> {
      in.local_asn = 5;
      return {};
    }));
    EXPECT_EQ(s.load(text), 0u) << text;
    EXPECT_EQ(logs.with_message("Failed to parse persisted router BGP intents").size(), 1u) << text;
    EXPECT_TRUE(s.load_failed()) << text;
    EXPECT_EQ(s.get("r1")->local_asn, 5u) << text;
  }
}

}  // namespace
}  // namespace cvbgp::routers

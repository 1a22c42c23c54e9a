// The in-memory speaker that tests above the speaker stand on.
#include "support/fake_speaker.hpp"

#include <gtest/gtest.h>

namespace cvbgp::test {
namespace {

const auto ctx = base::Context::background();

// Each case applies `given` to an assignment that already holds a and b, and expects `after`.
struct ModeCase {
  speaker::AssignmentMode mode;
  std::vector<std::string> given;
  std::vector<std::string> after;
};

// Appending c, a to a, b adds only c, at the end. With `first`, c, b go to the front in the order
// given and a follows. Replacing drops the old names. No mode lists a name twice.
TEST(FakeSpeaker, AssignmentModes) {
  const ModeCase cases[] = {
      {speaker::AssignmentMode::append, {"c", "a"}, {"a", "b", "c"}},
      {speaker::AssignmentMode::first, {"c", "b"}, {"c", "b", "a"}},
      {speaker::AssignmentMode::replace, {"c"}, {"c"}},
  };
  for (const auto& c : cases) {
    FakeSpeaker fake;
    // The policies have to exist first, because assigning an unknown name is refused.
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(fake.add_policy(ctx, {.name = name}, false));
    speaker::PolicyAssignment start{.direction = speaker::PolicyDirection::import_, .policies = {"a", "b"}};
    ASSERT_TRUE(fake.add_policy_assignment(ctx, start, speaker::AssignmentMode::replace));
    // The start assignment names no default action, so the reject read back below comes from this
    // one, in all three modes.
    speaker::PolicyAssignment given{.direction = speaker::PolicyDirection::import_,
                                    .policies = c.given,
                                    .default_action = speaker::DefaultAction::reject};
    ASSERT_TRUE(fake.add_policy_assignment(ctx, given, c.mode));
    auto got = fake.assignment({}, speaker::PolicyDirection::import_);
    EXPECT_EQ(got.policies, c.after) << static_cast<int>(c.mode);
    EXPECT_EQ(got.default_action, speaker::DefaultAction::reject);
  }
}

TEST(FakeSpeaker, DeletedPolicyLeavesItsAssignments) {
  FakeSpeaker fake;
  ASSERT_TRUE(fake.add_policy(ctx, {.name = "a"}, false));
  ASSERT_TRUE(fake.add_policy_assignment(ctx, {.policies = {"a"}}));
  ASSERT_TRUE(fake.delete_policy(ctx, "a"));
  EXPECT_TRUE(fake.assignment({}, speaker::PolicyDirection::import_).policies.empty());
  // The name is gone after the first delete, so a second one reports a failure.
  EXPECT_FALSE(fake.delete_policy(ctx, "a"));
  EXPECT_FALSE(fake.add_policy_assignment(ctx, {.policies = {"missing"}}));
}

TEST(FakeSpeaker, FailuresByMethodOrWholeCall) {
  FakeSpeaker fake;
  ASSERT_TRUE(fake.add_peer(ctx, {.address = "192.0.2.1", .peer_as = 1}));
  // The text names a whole call: method, neighbour and family. The IPv4 listing of the same
  // neighbour therefore still works.
  fake.fail("list_path 192.0.2.1 ipv6-unicast", "v6 busy");
  speaker::ListPathRequest v4{.table = speaker::TableType::adj_in, .neighbor = "192.0.2.1"};
  auto v6 = v4;
  v6.family = speaker::kIpv6Unicast;
  auto none = [](const speaker::Destination&) {};
  EXPECT_TRUE(fake.list_path(ctx, v4, none));
  EXPECT_EQ(fake.list_path(ctx, v6, none).error().message(), "v6 busy");
  EXPECT_TRUE(fake.list_path(ctx, v6, none)) << "a count of one fails once";

  // A bare method name matches whatever the arguments are, and a count of -1 keeps failing until
  // the failures are cleared.
  fake.fail("add_peer", "full", -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fake.add_peer(ctx, {.address = "192.0.2.2", .peer_as = 1}));
  fake.clear_failures();
  EXPECT_TRUE(fake.add_peer(ctx, {.address = "192.0.2.2", .peer_as = 1}));
}

TEST(FakeSpeaker, PasswordIsKeptButNeverListed) {
  FakeSpeaker fake;
  ASSERT_TRUE(fake.add_peer(ctx, {.address = "192.0.2.1", .peer_as = 1, .password = "pw"}));
  auto listed = fake.list_peers(ctx);
  ASSERT_TRUE(listed);
  // Listing blanks the password and tells only that there is one; the test accessor below reads
  // the stored settings.
  EXPECT_EQ(listed->front().settings.password, "");
  EXPECT_TRUE(listed->front().has_password);
  EXPECT_EQ(fake.peer("192.0.2.1")->password, "pw");
}

TEST(FakeSpeaker, GlobalPathsByKey) {
  FakeSpeaker fake;
  auto prefix = speaker::PrefixKey::from(*base::Prefix::parse("198.51.100.0/24"));
  speaker::OriginatedPath a{.nlri = prefix};
  a.attributes.next_hop = *base::IpAddress::parse("192.0.2.1");
  auto b = a;
  b.attributes.next_hop = *base::IpAddress::parse("192.0.2.2");
  // Prefix and next hop make up the key here. b differs from a in its next hop and is kept beside
  // it, while a2 differs only in local_pref and takes a's place, so three adds leave two paths.
  auto a2 = a;
  a2.attributes.local_pref = 200;
  ASSERT_TRUE(fake.add_path(ctx, a));
  ASSERT_TRUE(fake.add_path(ctx, b));
  ASSERT_TRUE(fake.add_path(ctx, a2));  // same key: replaces
  ASSERT_EQ(fake.paths().size(), 2u);
  std::vector<speaker::Destination> seen;
  ASSERT_TRUE(fake.list_path(ctx, {}, [&](const speaker::Destination& d) { seen.push_back(d); }));
  // Both paths share a prefix, so the listing calls back once, with one destination holding the
  // two.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].prefix, "198.51.100.0/24");
  ASSERT_EQ(seen[0].paths.size(), 2u);
  EXPECT_TRUE(seen[0].paths[0].best);
  // The value 200 shows that the first path is the replacement, not the path added at the start.
  EXPECT_EQ(seen[0].paths[0].attributes->local_pref, 200u);
  ASSERT_TRUE(fake.delete_path(ctx, b));
  EXPECT_EQ(fake.delete_path(ctx, b).error().message(), "path not found");
}

}  // namespace
}  // namespace cvbgp::test

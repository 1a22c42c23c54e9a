// Customer prefix filters against the in-memory speaker.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::bgp {
namespace {

struct PrefixFilters : ::testing::Test {
  base::Context ctx = base::Context::background();
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  Server server{ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, fake};

  std::vector<speaker::PrefixSetEntry> entries(const std::string& key) const {
    auto set = fake->defined_set(speaker::DefinedSetType::prefix, "customer-" + key + "-prefixes");
    EXPECT_TRUE(set) << key;
    return set ? set->prefixes : std::vector<speaker::PrefixSetEntry>{};
  }
};

Prefix authorised(std::string cidr, std::optional<std::uint8_t> max_length = std::nullopt) {
  return Prefix{.prefix = std::move(cidr), .max_length = max_length, .is_authorized = true, .is_active = true};
}

TEST_F(PrefixFilters, AuthorisedPrefixesMakeTheSetAndOneAcceptStatement) {
  test::LogCapture logs;
  auto unauthorised = authorised("203.0.113.0/24");
  unauthorised.is_authorized = false;
  ASSERT_TRUE(server.add_prefix_filter(
      ctx, "acme", {authorised("192.0.2.0/24", 24), authorised("198.51.100.0/22"), unauthorised, authorised("10.0.0.1")}));
  EXPECT_EQ(entries("acme"), (std::vector<speaker::PrefixSetEntry>{{.prefix = "192.0.2.0/24", .max_length = 24},
                                                                   {.prefix = "198.51.100.0/22"}}));
  auto policy = fake->policy("customer-acme-import");
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->statements.size(), 1u);
  EXPECT_EQ(policy->statements[0],
            (speaker::Statement{.name = "customer-acme-import-accept",
                                .conditions = {.prefix_set = speaker::SetMatch{"customer-acme-prefixes"}},
                                .actions = {.route_action = speaker::RouteAction::accept}}));
  auto applied = logs.with_message("Prefix filter applied");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["peer_id"], "acme");
  EXPECT_EQ(applied[0]["prefixes"], 2);

  // Again with one prefix fewer: one set with the second call's entries, one policy with one statement.
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("198.51.100.0/22")}));
  EXPECT_EQ(entries("acme"), (std::vector<speaker::PrefixSetEntry>{{.prefix = "198.51.100.0/22"}}));
  EXPECT_EQ(fake->policy("customer-acme-import")->statements.size(), 1u);
  auto policies = fake->list_policies(ctx);
  EXPECT_EQ(policies->size(), 1u);
}

TEST_F(PrefixFilters, NothingAuthorisedEmptiesAnEarlierFilter) {
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("192.0.2.0/24")}));
  auto withdrawn = authorised("192.0.2.0/24");
  withdrawn.is_authorized = false;
  for (const auto& list : std::vector<std::vector<Prefix>>{{withdrawn}, {Prefix{.prefix = "no-slash", .is_authorized = true}}, {}}) {
    ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("192.0.2.0/24")}));
    ASSERT_EQ(entries("acme").size(), 1u);
    ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", list));
    EXPECT_TRUE(entries("acme").empty());
    EXPECT_TRUE(fake->policy("customer-acme-import"));
  }
}

TEST_F(PrefixFilters, SpeakerRefusalsAreWrapped) {
  fake->fail("add_defined_set", "bad prefix 10.0.0.0/33");
  auto set = server.add_prefix_filter(ctx, "k1", {authorised("10.0.0.0/33")});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "adding prefix set customer-k1-prefixes: bad prefix 10.0.0.0/33");
  EXPECT_FALSE(fake->policy("customer-k1-import"));

  fake->fail("add_policy", "no");
  auto policy = server.add_prefix_filter(ctx, "k1", {authorised("10.0.0.0/8")});
  ASSERT_FALSE(policy);
  EXPECT_EQ(policy.error().message(), "adding policy customer-k1-import: no");
  EXPECT_TRUE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-k1-prefixes"));
}

TEST_F(PrefixFilters, AChangedFilterJudgesTheKeysSessionsAgain) {
  ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.id = "acme", .peer_asn = 64501, .peer_type = "customer",
                                                .neighbor_ip = "192.0.2.9", .is_enabled = true}));
  ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.id = "other", .peer_asn = 64502, .peer_type = "customer",
                                                .neighbor_ip = "192.0.2.10", .is_enabled = true}));
  // Judged by acme's policy while stored under another id.
  ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.id = "old-id", .peer_asn = 64503, .peer_type = "customer",
                                                .neighbor_ip = "192.0.2.11", .is_enabled = true}));
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {}));
  ASSERT_TRUE(server.assign_import_policy(ctx, "192.0.2.11", "acme"));
  fake->clear_calls();
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("192.0.2.0/24")}));
  auto calls = fake->calls();
  EXPECT_EQ(std::ranges::count(calls, "soft_reset 192.0.2.9 in"), 1);
  EXPECT_EQ(std::ranges::count(calls, "soft_reset 192.0.2.11 in"), 1);
  EXPECT_EQ(std::ranges::find(calls, "soft_reset 192.0.2.10 in"), calls.end());
}

TEST_F(PrefixFilters, AssignmentRejectsByDefaultAndOnlyOnce) {
  ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.peer_asn = 64501, .peer_type = "customer",
                                                .neighbor_ip = "192.0.2.9", .is_enabled = true}));
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("192.0.2.0/24")}));
  ASSERT_TRUE(server.assign_import_policy(ctx, "192.0.2.9", "acme"));
  ASSERT_TRUE(server.assign_import_policy(ctx, "192.0.2.9", "acme"));
  auto a = fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_);
  EXPECT_EQ(a.policies, (std::vector<std::string>{"customer-acme-import"}));
  EXPECT_EQ(a.default_action, speaker::DefaultAction::reject);

  auto unknown = server.assign_import_policy(ctx, "198.51.100.1", "acme");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "assigning import policy to 198.51.100.1: peer 198.51.100.1 not found");
}

// One import policy per session: a second key replaces the first, and the
// routes held are judged again only when the key changed.
TEST_F(PrefixFilters, AnAssignmentReplacesTheSessionsEarlierKey) {
  ASSERT_TRUE(server.add_neighbor(ctx, Neighbor{.id = "a", .peer_asn = 64501, .peer_type = "customer",
                                                .neighbor_ip = "192.0.2.9", .is_enabled = true}));
  for (const auto* key : {"a", "b"}) ASSERT_TRUE(server.add_prefix_filter(ctx, key, {authorised("192.0.2.0/24")}));
  struct Step {
    const char* key;
    bool reset;
  } steps[] = {{"a", true}, {"a", false}, {"b", true}, {"a", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    fake->clear_calls();
    ASSERT_TRUE(server.assign_import_policy(ctx, "192.0.2.9", step.key));
    auto a = fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_);
    EXPECT_EQ(a.policies, (std::vector<std::string>{fmt::format("customer-{}-import", step.key)}));
    EXPECT_EQ(a.default_action, speaker::DefaultAction::reject);
    EXPECT_EQ(server.import_policy_key("192.0.2.9"), step.key);
    EXPECT_EQ(std::ranges::count(fake->calls(), "soft_reset 192.0.2.9 in"), step.reset ? 1 : 0);
  }
}

// The session's assignment, and its key's policy, set and list, go with it;
// a key another session still uses stays.
TEST_F(PrefixFilters, TheFilterGoesWithTheLastSessionOfItsKey) {
  for (const auto* address : {"192.0.2.9", "192.0.2.10"})
    ASSERT_TRUE(server.provision_neighbor(ctx, Neighbor{.id = "acme", .peer_asn = 64501, .peer_type = "customer",
                                                        .neighbor_ip = address, .is_enabled = true},
                                          std::vector<Prefix>{authorised("192.0.2.0/24")}));
  ASSERT_TRUE(server.remove_neighbor(ctx, "192.0.2.9"));
  EXPECT_TRUE(fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_).policies.empty());
  EXPECT_EQ(server.import_policy_key("192.0.2.9"), "");
  EXPECT_TRUE(fake->policy("customer-acme-import")) << "192.0.2.10 still uses it";
  EXPECT_EQ(server.get_prefixes("acme").size(), 1u);

  ASSERT_TRUE(server.remove_neighbor(ctx, "192.0.2.10"));
  EXPECT_FALSE(fake->policy("customer-acme-import"));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-acme-prefixes"));
  EXPECT_TRUE(server.get_prefixes("acme").empty());

  // A new session at the address under the same id starts from nothing authorised.
  ASSERT_TRUE(server.provision_neighbor(ctx, Neighbor{.id = "acme", .peer_asn = 64501, .peer_type = "customer",
                                                      .neighbor_ip = "192.0.2.9", .is_enabled = true}));
  EXPECT_TRUE(entries("acme").empty());
  EXPECT_EQ(fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_).policies,
            (std::vector<std::string>{"customer-acme-import"}));
}

TEST_F(PrefixFilters, ProvisioningARunningSessionUnderANewIdDropsTheOldKey) {
  Neighbor n{.id = "a", .peer_asn = 64501, .peer_type = "customer", .neighbor_ip = "192.0.2.9", .is_enabled = true};
  ASSERT_TRUE(server.provision_neighbor(ctx, n, std::vector<Prefix>{authorised("192.0.2.0/24"),
                                                                    authorised("198.51.100.0/24")}));
  fake->clear_calls();
  n.id = "b";
  ASSERT_TRUE(server.provision_neighbor(ctx, n, std::vector<Prefix>{authorised("192.0.2.0/24")}));
  EXPECT_EQ(fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_).policies,
            (std::vector<std::string>{"customer-b-import"}));
  EXPECT_EQ(entries("b"), (std::vector<speaker::PrefixSetEntry>{{.prefix = "192.0.2.0/24"}}));
  EXPECT_FALSE(fake->policy("customer-a-import"));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-a-prefixes"));
  EXPECT_TRUE(server.get_prefixes("a").empty());
  EXPECT_EQ(server.get_neighbor(ctx, "192.0.2.9")->id, "b");
  auto calls = fake->calls();
  EXPECT_EQ(std::ranges::count(calls, "soft_reset 192.0.2.9 in"), 1) << "judged by b's policy at once";
  EXPECT_EQ(std::ranges::count(calls, "add_peer 192.0.2.9"), 0) << "the running session stays";

  // Another type takes the filter off and judges again; the objects stay
  // with the neighbour's id.
  fake->clear_calls();
  n.peer_type = "upstream";
  ASSERT_TRUE(server.provision_neighbor(ctx, n));
  EXPECT_TRUE(fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_).policies.empty());
  EXPECT_EQ(std::ranges::count(fake->calls(), "soft_reset 192.0.2.9 in"), 1);
  EXPECT_TRUE(fake->policy("customer-b-import"));
  EXPECT_EQ(server.get_prefixes("b").size(), 1u);
}

// Without its filter an assigned session takes nothing, and a rebuilt filter
// is its import policy again.
TEST_F(PrefixFilters, AnAssignedSessionWithoutItsFilterTakesNothingUntilItIsBack) {
  ASSERT_TRUE(server.provision_neighbor(ctx, Neighbor{.id = "acme", .peer_asn = 64501, .peer_type = "customer",
                                                      .neighbor_ip = "192.0.2.9", .is_enabled = true},
                                        std::vector<Prefix>{authorised("192.0.2.0/24")}));
  fake->clear_calls();
  ASSERT_TRUE(server.remove_prefix_filter(ctx, "acme"));
  EXPECT_FALSE(fake->policy("customer-acme-import"));
  auto a = fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_);
  EXPECT_TRUE(a.policies.empty());
  EXPECT_EQ(a.default_action, speaker::DefaultAction::reject);
  EXPECT_EQ(std::ranges::count(fake->calls(), "soft_reset 192.0.2.9 in"), 1);

  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("198.51.100.0/24")}));
  EXPECT_EQ(fake->assignment({.neighbor = "192.0.2.9"}, speaker::PolicyDirection::import_).policies,
            (std::vector<std::string>{"customer-acme-import"}));
}

TEST_F(PrefixFilters, RemoveAlwaysSucceedsAndTablesStayApart) {
  EXPECT_TRUE(server.remove_prefix_filter(ctx, "never"));
  ASSERT_TRUE(server.add_prefix_filter(ctx, "acme", {authorised("192.0.2.0/24")}));
  EXPECT_TRUE(server.remove_prefix_filter(ctx, "acme"));
  EXPECT_FALSE(fake->policy("customer-acme-import"));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-acme-prefixes"));

  server.set_prefixes("acme", {authorised("192.0.2.0/24"), authorised("198.51.100.0/24")});
  auto got = server.get_prefixes("acme");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].prefix, "198.51.100.0/24");
  EXPECT_TRUE(server.get_prefixes("other").empty());
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::prefix, "customer-acme-prefixes"));
}

TEST_F(PrefixFilters, CommunitySetNamedByPeerTypeThenName) {
  ASSERT_TRUE(server.add_community_policy(ctx, "acme", "customer", {}));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::community, "customer-acme-communities"));
  ASSERT_TRUE(server.add_community_policy(ctx, "acme", "customer", {"65000:1", "65000:2"}));
  EXPECT_EQ(fake->defined_set(speaker::DefinedSetType::community, "customer-acme-communities")->entries,
            (std::vector<std::string>{"65000:1", "65000:2"}));
  fake->fail("add_defined_set", "bad community");
  auto r = server.add_community_policy(ctx, "acme", "customer", {"x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "adding community set customer-acme-communities: bad community");
}

}  // namespace
}  // namespace cvbgp::bgp

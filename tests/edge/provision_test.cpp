// Customer provisioning: the neighbour record, the prefix filter of a
// customer, and the order that keeps a session from ever running without it.
#include <algorithm>

#include "edge_server_fixture.hpp"

namespace cvbgp::edge {
namespace {

// Provisions customers on an edge server over a fake speaker, then checks the stored neighbour
// record, the prefix filter and the sequence of speaker calls. The constructor builds the server;
// a test describes a peer with customer(), passes it to provision_customer and reads the outcome
// back through the helpers. Order counts as much as the end state: a new session is added down,
// gets its filter and is then brought up. Failure cases make one speaker call fail and check what
// was left in place.
class ProvisionTest : public EdgeServerTest {
 protected:
  ProvisionTest() { make_edge_once(); }
  void make_edge_once() { edge = &make_edge(); }

  std::vector<std::string> set_entries(const std::string& id) const {
    auto set = fake->defined_set(speaker::DefinedSetType::prefix, "customer-" + id + "-prefixes");
    // The marker keeps a missing set apart from an empty one, which gives an empty vector. The
    // tests for upstreams and for customers without prefixes depend on that difference.
    if (!set) return {"<no set>"};
    std::vector<std::string> out;
    for (const auto& p : set->prefixes) out.push_back(p.prefix + " le " + std::to_string(p.max_length));
    return out;
  }
  speaker::PolicyAssignment import_of(const std::string& address) const {
    return fake->assignment({.neighbor = address}, speaker::PolicyDirection::import_);
  }
  // The calls made since the last clear, without the listings.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    // A record starts with the call's name, so cutting at the first space drops the arguments.
    // Without a space, find() gives npos and the whole record is kept.
    for (const auto& c : fake->calls())
      if (!c.starts_with("list_")) out.push_back(c.substr(0, c.find(' ')));
    return out;
  }

  // Points at the server that make_edge() returned; nothing in this class deletes it.
  Server* edge = nullptr;
};

TEST_F(ProvisionTest, NeighbourRecordFromThePeer) {
  // An empty capability list must come out as plain unicast, while a given list is kept as it is.
  struct Case {
    std::vector<std::string> capabilities;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {"unicast"}},
      {{"unicast", "flowspec"}, {"unicast", "flowspec"}},
  };
  int i = 0;
  for (const auto& c : cases) {
    auto peer = customer("192.0.2." + std::to_string(++i));
    peer.peer_type = "upstream";
    peer.password = "md5";
    peer.multihop_ttl = 3;
    peer.max_prefixes_v4 = 100;
    peer.description = "transit";
    peer.capabilities = c.capabilities;
    ASSERT_TRUE(edge->provision_customer(root, peer));
    auto n = bgp->get_neighbor(root, peer.neighbor_ip);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->capabilities, c.want);
    EXPECT_EQ(n->id, peer.id);
    EXPECT_EQ(n->peer_type, "upstream");
    EXPECT_EQ(n->password, "md5");
    EXPECT_EQ(n->multihop_ttl, 3);
    EXPECT_EQ(n->max_prefixes_v4, 100u);
    EXPECT_EQ(n->description, "transit");
    EXPECT_TRUE(n->local_ip.empty());
    EXPECT_FALSE(n->is_rr_client);
  }
}

TEST_F(ProvisionTest, ACustomerGetsItsFilterAndAnUpstreamNone) {
  auto cust = customer("192.0.2.1", {{"10.1.0.0/16", 24}, {"10.2.0.0/24", std::nullopt}});
  ASSERT_TRUE(edge->provision_customer(root, cust));
  EXPECT_EQ(set_entries(cust.id), (std::vector<std::string>{"10.1.0.0/16 le 24", "10.2.0.0/24 le 0"}));
  EXPECT_TRUE(fake->policy("customer-" + cust.id + "-import"));
  auto assigned = import_of("192.0.2.1");
  EXPECT_EQ(assigned.policies, (std::vector<std::string>{"customer-" + cust.id + "-import"}));
  // Routes that the import policy does not decide on are rejected, so the prefix set works as a
  // list of what is allowed.
  EXPECT_EQ(assigned.default_action, speaker::DefaultAction::reject);
  auto stored = bgp->get_prefixes(cust.id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_TRUE(stored[0].is_authorized && stored[0].is_active);
  EXPECT_EQ(stored[0].max_length, 24);
  EXPECT_FALSE(fake->peer("192.0.2.1")->shutdown);

  // The upstream is given a prefix too, which shows that the peer type, not an empty list, is why
  // it gets no filter and no stored prefixes.
  auto upstream = customer("192.0.2.2", {{"10.3.0.0/24", std::nullopt}});
  upstream.peer_type = "upstream";
  ASSERT_TRUE(edge->provision_customer(root, upstream));
  EXPECT_EQ(set_entries(upstream.id), (std::vector<std::string>{"<no set>"}));
  EXPECT_TRUE(import_of("192.0.2.2").policies.empty());
  EXPECT_TRUE(bgp->get_prefixes(upstream.id).empty());
}

TEST_F(ProvisionTest, ACustomerThatNeverHadPrefixesAcceptsNothing) {
  auto cust = customer("192.0.2.1");
  ASSERT_TRUE(edge->provision_customer(root, cust));
  EXPECT_TRUE(set_entries(cust.id).empty()) << "an empty set, not none";
  // The policy is assigned even with nothing to allow; together with the reject default it lets no
  // route in.
  auto assigned = import_of("192.0.2.1");
  EXPECT_EQ(assigned.policies, (std::vector<std::string>{"customer-" + cust.id + "-import"}));
  EXPECT_EQ(assigned.default_action, speaker::DefaultAction::reject);
}

TEST_F(ProvisionTest, AReProvisioningWithoutPrefixesKeepsTheFilter) {
  auto cust = customer("192.0.2.1", {{"10.1.0.0/24", std::nullopt}});
  ASSERT_TRUE(edge->provision_customer(root, cust));
  // The peer turns upstream and then customer again, both times without prefixes. An empty list on
  // a known customer must not wipe the filter it already has.
  auto bare = cust;
  bare.auth_prefixes.clear();
  bare.peer_type = "upstream";
  ASSERT_TRUE(edge->provision_customer(root, bare));
  bare.peer_type = "customer";
  ASSERT_TRUE(edge->provision_customer(root, bare));
  EXPECT_EQ(set_entries(cust.id), (std::vector<std::string>{"10.1.0.0/24 le 0"}));
  EXPECT_EQ(import_of("192.0.2.1").policies, (std::vector<std::string>{"customer-" + cust.id + "-import"}));
}

TEST_F(ProvisionTest, ANewCustomerRunsOnlyOnceItsFilterIsIn) {
  ASSERT_TRUE(edge->provision_customer(root, customer("192.0.2.1", {{"10.1.0.0/24", std::nullopt}})));
  auto order = changes();
  // Gives the index of the first such call. A call that was not made gives the length of the list,
  // which is past any real index.
  auto at = [&](std::string_view call) { return std::ranges::find(order, call) - order.begin(); };
  // The peer has to exist before its filter, so it is added shut down; the update that follows the
  // policy assignment brings it up.
  EXPECT_LT(at("add_peer"), at("add_defined_set"));
  EXPECT_LT(at("add_policy_assignment"), at("update_peer"));
  EXPECT_FALSE(fake->peer("192.0.2.1")->shutdown);

  // Disabled: added down and left down.
  auto off = customer("192.0.2.2");
  off.is_enabled = false;
  ASSERT_TRUE(edge->provision_customer(root, off));
  EXPECT_TRUE(fake->peer("192.0.2.2")->shutdown);
}

// The name becomes the test's suffix, and the call is the fake speaker's method that is made to
// fail.
struct ProvisionFailureCase {
  const char* name;
  const char* call;
};

class ProvisionFilterFailure : public ProvisionTest, public testing::WithParamInterface<ProvisionFailureCase> {};

// Whichever filter step fails, the peer has already been added. It must then stay shut down, and
// the speaker's message must reach the caller.
TEST_P(ProvisionFilterFailure, ANewCustomerStaysDown) {
  fake->fail(GetParam().call, "refused");
  auto r = edge->provision_customer(root, customer("192.0.2.1", {{"10.1.0.0/24", std::nullopt}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("refused"), std::string::npos) << r.error().message();
  ASSERT_TRUE(fake->peer("192.0.2.1"));
  EXPECT_TRUE(fake->peer("192.0.2.1")->shutdown);
}

TEST_P(ProvisionFilterFailure, ARunningCustomerKeepsItsOldFilterAndSession) {
  auto cust = customer("192.0.2.1", {{"10.1.0.0/24", std::nullopt}});
  ASSERT_TRUE(edge->provision_customer(root, cust));
  // Clears the calls of the first provisioning, whose own update_peer would otherwise be counted
  // below.
  fake->clear_calls();
  fake->fail(GetParam().call, "refused");
  auto changed = cust;
  changed.auth_prefixes = {{"10.9.0.0/24", std::nullopt}};
  changed.description = "changed";
  ASSERT_FALSE(edge->provision_customer(root, changed));
  auto order = changes();
  EXPECT_EQ(std::ranges::count(order, "update_peer"), 0) << "the running session was touched";
  EXPECT_FALSE(fake->peer("192.0.2.1")->shutdown);
  // The first record had an empty description, so finding it still empty shows that the failed
  // change was not stored.
  EXPECT_EQ(bgp->get_neighbor(root, "192.0.2.1")->description, "");
  // A refused set leaves the old entries (a refused policy comes after the set).
  if (std::string_view(GetParam().call) == "add_defined_set") {
    EXPECT_EQ(set_entries(cust.id), (std::vector<std::string>{"10.1.0.0/24 le 0"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProvisionFilterFailure,
                         testing::Values(ProvisionFailureCase{"prefix_set", "add_defined_set"},
                                         ProvisionFailureCase{"policy", "add_policy"},
                                         ProvisionFailureCase{"assignment", "add_policy_assignment"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProvisionTest, ReProvisioningAHeldCustomerNeverShutsItDown) {
  auto cust = customer("192.0.2.1", {{"10.1.0.0/24", std::nullopt}});
  ASSERT_TRUE(edge->provision_customer(root, cust));
  fake->clear_calls();
  auto changed = cust;
  // The old prefix stays and a second one is added, so the set is rewritten while the session is
  // up.
  changed.auth_prefixes = {{"10.1.0.0/24", std::nullopt}, {"10.2.0.0/24", std::nullopt}};
  ASSERT_TRUE(edge->provision_customer(root, changed));

  auto order = changes();
  EXPECT_EQ(std::ranges::count(order, "add_peer"), 0);
  EXPECT_EQ(std::ranges::count(order, "update_peer"), 1) << "a shutdown toggle takes two updates";
  // The wider set goes in before the session is updated, the same order as for a new customer.
  EXPECT_LT(std::ranges::find(order, "add_defined_set") - order.begin(),
            std::ranges::find(order, "update_peer") - order.begin());
  EXPECT_FALSE(fake->peer("192.0.2.1")->shutdown);
  EXPECT_EQ(set_entries(cust.id), (std::vector<std::string>{"10.1.0.0/24 le 0", "10.2.0.0/24 le 0"}));

  // Disabled by the central instance: the update itself takes it down.
  changed.is_enabled = false;
  ASSERT_TRUE(edge->provision_customer(root, changed));
  EXPECT_TRUE(fake->peer("192.0.2.1")->shutdown);
}

}  // namespace
}  // namespace cvbgp::edge

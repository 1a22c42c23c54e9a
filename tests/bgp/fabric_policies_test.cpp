// Fabric tagging against the in-memory speaker, pushes against HTTP stubs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/chrono_literals.hpp"
#include "base/worker_pool.hpp"
#include "bgp/fabric_tag.hpp"
#include "bgp/server.hpp"
#include "http/client.hpp"
#include "policy/policy_engine.hpp"
#include "support/eventually.hpp"
#include "support/fake_speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "fabric_asn.hpp"

namespace cvbgp::bgp {
namespace {

// Both the stubs' routes and the counts of received pushes use this one path, so the two can't
// drift apart.
constexpr const char* kPushPath = "/api/fabric-config";

// Each test gets its own server on an in-memory speaker, while pushes go out through a real HTTP
// client on two pool threads. Speaker calls can be checked as soon as a rebuild returns; pushes
// have to be waited for.
struct Fabrics : ::testing::Test {
  base::Context ctx = base::Context::background();
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<base::WorkerPool> pool = std::make_shared<base::WorkerPool>(2);
  Server server{ServerConfig{.asn = test_fabric::kAsn, .router_id = "10.0.0.1"}, fake};

  Fabrics() { server.set_fabric_push_transport(pool, std::make_shared<http::CurlClient>()); }
  // Stopping and joining here, in the destructor's body, ends the pool's threads before the
  // members are destroyed, so no push is still running while the server and the speaker go away.
  ~Fabrics() override {
    pool->stop();
    pool->join();
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed, but its body runs on.
  void add(Edge e) { ASSERT_TRUE(server.add_edge(ctx, std::move(e))); }
  // The tagging policy is assigned under the empty name, not under a neighbour's. The order of the
  // returned names counts, since callers compare whole vectors.
  std::vector<std::string> global_import() const {
    return fake->assignment({}, speaker::PolicyDirection::import_).policies;
  }
  // Running out of time is not reported here. After 4 s the call simply returns, and the caller's
  // own check of the count has to fail. More than `n` requests also end the wait, so a test that
  // allows no extra push must compare the exact count.
  static void wait_for(const test::HttpStub& stub, std::size_t n) {
    (void)test::eventually([&] { return stub.count("POST", kPushPath) >= n; }, 4s);
  }
};

TEST_F(Fabrics, NoEdgeDoesNothingAtAll) {
  test::LogCapture logs;
  // Clearing the record first makes the empty list below speak of the rebuild alone.
  fake->clear_calls();
  server.rebuild_fabric_policies(ctx, {});
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(Fabrics, EveryEdgeWithAnAddressGetsItsTagStatement) {
  add({.id = "e1", .short_name = "abc", .peer_ip = "192.0.2.1", .is_enabled = true});
  // A public IPv6 address alone does not make an edge taggable: no neighbour set appears for fra,
  // and three edges give two statements.
  add({.id = "e2", .short_name = "fra", .public_ipv4 = "", .public_ipv6 = "2001:db8::9"});  // no BGP address
  add({.id = "e3", .short_name = "v6", .peer_ip = "2001:db8::3"});
  test::LogCapture logs;
  fake->clear_calls();
  server.rebuild_fabric_policies(ctx, {{"f1", Fabric{.id = "f1"}}});

  auto set = fake->defined_set(speaker::DefinedSetType::neighbor, "edge-src-abc");
  ASSERT_TRUE(set);
  // An edge's address becomes a host prefix, with the length following the family: /32 for IPv4
  // and /128 for IPv6.
  EXPECT_EQ(set->entries, (std::vector<std::string>{"192.0.2.1/32"}));
  EXPECT_EQ(fake->defined_set(speaker::DefinedSetType::neighbor, "edge-src-v6")->entries,
            (std::vector<std::string>{"2001:db8::3/128"}));
  EXPECT_FALSE(fake->defined_set(speaker::DefinedSetType::neighbor, "edge-src-fra"));
  auto policy = fake->policy("fabric-tag-global");
  ASSERT_TRUE(policy);
  // This has to be an ASSERT, because the next check indexes the statements.
  ASSERT_EQ(policy->statements.size(), 2u);
  // The statement ties the edge's neighbour set to its tag. With AS 65550 and the value 331 for
  // "abc", the community added is 65550:1:331.
  EXPECT_EQ(policy->statements[0],
            (speaker::Statement{.name = "tag-abc",
                                .conditions = {.neighbor_set = speaker::SetMatch{"edge-src-abc"}},
                                .actions = {.route_action = speaker::RouteAction::accept,
                                            .large_communities = {.add = {"65550:1:331"}}}}));
  EXPECT_EQ(global_import(), (std::vector<std::string>{"fabric-tag-global"}));

  auto rebuilt = logs.with_message("Rebuilding fabric tagging policies");
  ASSERT_EQ(rebuilt.size(), 1u);
  // The log counts the edges handed in, fra included, so it says 3 here while the applied policy
  // reports 2 statements.
  EXPECT_EQ(rebuilt[0]["edges"], 3);
  EXPECT_EQ(rebuilt[0]["fabrics"], 1);
  EXPECT_EQ(logs.with_message("Edge origin tag configured")[0]["community"], "65550:1:331");
  EXPECT_EQ(logs.with_message("Global import tagging policy applied")[0]["statements"], 2);
  // abc is a neighbour; v6 was never enabled, so its soft reset fails.
  EXPECT_EQ(logs.with_message("Soft reset triggered for policy re-evaluation")[0]["edge"], "abc");
  EXPECT_EQ(logs.with_message("Soft reset failed")[0]["edge"], "v6");
  auto calls = fake->calls();
  // An inbound soft reset runs the import policy again over routes already received, which is how
  // they get the new tag without the session going down.
  EXPECT_NE(std::ranges::find(calls, "soft_reset 192.0.2.1 in"), calls.end());
}

// Two edges named alike carry one tag: they share a statement, and the other
// edges stay tagged.
TEST_F(Fabrics, EdgesSharingAShortNameShareOneStatement) {
  add({.id = "e1", .short_name = "abc", .peer_ip = "192.0.2.1"});
  add({.id = "e2", .short_name = "abc", .peer_ip = "192.0.2.2"});
  add({.id = "e3", .short_name = "fra", .peer_ip = "192.0.2.3"});
  server.rebuild_fabric_policies(ctx, {});

  // Both hosts sit in one set, so the single statement tag-abc matches either of them, and three
  // edges come out as two statements.
  EXPECT_EQ(fake->defined_set(speaker::DefinedSetType::neighbor, "edge-src-abc")->entries,
            (std::vector<std::string>{"192.0.2.1/32", "192.0.2.2/32"}));
  auto policy = fake->policy("fabric-tag-global");
  ASSERT_TRUE(policy);
  ASSERT_EQ(policy->statements.size(), 2u);
  EXPECT_EQ(policy->statements[0].name, "tag-abc");
  EXPECT_EQ(policy->statements[1].name, "tag-fra");
  EXPECT_EQ(global_import(), (std::vector<std::string>{"fabric-tag-global"}));
}

TEST_F(Fabrics, EdgesWithoutAddressesRemoveTheOldTaggingAndPushNothing) {
  test::HttpStub api;
  api.on("POST", kPushPath, {.status = 200});
  add({.id = "e1", .short_name = "abc", .peer_ip = "192.0.2.1", .api_url = api.url()});
  server.rebuild_fabric_policies(ctx, {});
  wait_for(api, 1);
  // Exactly one push is the baseline: the same count at the end then proves that the second
  // rebuild sent nothing.
  ASSERT_EQ(api.count("POST", kPushPath), 1u);

  // Adding the same id again replaces the edge with one that has no address. The API URL stays, so
  // the missing push below can't be put down to a missing URL.
  add({.id = "e1", .short_name = "abc", .api_url = api.url()});
  server.rebuild_fabric_policies(ctx, {});
  EXPECT_FALSE(fake->policy("fabric-tag-global"));
  EXPECT_TRUE(global_import().empty());
  // Pushes leave from pool threads, so a stray one needs a moment to arrive before its absence
  // means anything.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(api.count("POST", kPushPath), 1u);
}

TEST_F(Fabrics, TwoEdgesOfAFabricAndAStandaloneOneReceiveTheirConfigs) {
  test::LogCapture logs;
  test::HttpStub a, b, solo, denied;
  for (auto* s : {&a, &b, &solo}) s->on("POST", kPushPath, {.status = 200});
  denied.on("POST", kPushPath, {.status = 401});
  add({.id = "a", .short_name = "A", .peer_ip = "192.0.2.1", .fabric_id = "f1", .backbone_ip = "10.254.0.1",
       .api_url = a.url(), .api_secret = "sa"});
  add({.id = "b", .short_name = "B", .peer_ip = "192.0.2.2", .fabric_id = "f1", .api_url = b.url(), .api_secret = "sb"});
  add({.id = "s", .short_name = "S", .peer_ip = "192.0.2.3", .api_url = solo.url()});
  // The rebuild below is given f1 only, yet D, whose fabric id is f2, is still sent a record,
  // which its API answers with 401.
  add({.id = "d", .short_name = "D", .peer_ip = "192.0.2.4", .fabric_id = "f2", .api_url = denied.url()});
  // The zero does not reach the edges as a preference: the bodies below carry 200 for the wave
  // next to the 90 set here.
  server.set_wave_local_prefs(0, 90);
  server.rebuild_fabric_policies(ctx, {{"f1", Fabric{.id = "f1"}}});
  // Each stub needs a request before the bodies are read, since `at(0)` throws on an empty list.
  for (auto* s : {&a, &b, &solo, &denied}) wait_for(*s, 1);

  auto tag_a = origin_tag(test_fabric::kAsn, "A"), tag_b = origin_tag(test_fabric::kAsn, "B");
  auto body = [](const test::HttpStub& s) { return base::parse_json(s.requests().at(0).body).value(); };
  EXPECT_EQ(a.requests().at(0).header("X-Edge-Secret"), "sa");
  // Comparing the text also fixes the order of the keys and shows which are left out. A's own tag
  // is among the accepted ones, in the order the edges were added.
  EXPECT_EQ(body(a).dump(), R"({"fabric_id":"f1","accept_communities":[")" + tag_a + R"(",")" + tag_b +
                                R"("],"is_standalone":false,"wave_local_pref":200,"fallback_local_pref":90})");
  EXPECT_EQ(body(b).dump(), R"({"fabric_id":"f1","accept_communities":[")" + tag_a + R"(",")" + tag_b +
                                R"("],"is_standalone":false,"next_hop_map":[{"community":")" + tag_a +
                                R"(","backbone_ip":"10.254.0.1","edge_name":"A"}],"wave_local_pref":200,)"
                                R"("fallback_local_pref":90})");
  EXPECT_EQ(body(solo).dump(),
            R"({"fabric_id":"","accept_communities":null,"is_standalone":true,"wave_local_pref":200,"fallback_local_pref":90})");
  (void)test::eventually([&] { return !logs.with_message("Edge rejected fabric config").empty(); }, 2s);
  // The rejection is logged only after the stub has answered, so the request count reached above
  // does not show that the line is there yet. That is why the log is polled before this read.
  auto rejected = logs.with_message("Edge rejected fabric config");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]["edge"], "D");
  EXPECT_EQ(rejected[0]["status"], 401);
  EXPECT_FALSE(logs.contains("\"sa\"") || logs.contains("\"sb\""));
}

TEST_F(Fabrics, TaggingStaysFirstAcrossCompilerRunsAndRebuilds) {
  add({.id = "a", .short_name = "A", .peer_ip = "192.0.2.1", .is_enabled = true});
  policy::PolicyEngine engine;
  engine.seed_defaults(test_fabric::kAsn);
  std::vector<policy::PolicyRule> rules;
  for (const auto& r : engine.list()) rules.push_back(*r);

  // Tagging is in place before the rules are compiled and is rebuilt after them, so both orders
  // are covered: neither step may move, repeat or drop what the other one assigned.
  server.rebuild_fabric_policies(ctx, {});
  ASSERT_TRUE(server.apply_policy_rules(ctx, rules));
  server.rebuild_fabric_policies(ctx, {});
  std::vector<std::string> want{"fabric-tag-global", "cv-policy-default-blackhole", "cv-policy-default-customer-import",
                                "cv-policy-default-upstream-import"};
  EXPECT_EQ(global_import(), want);
  ASSERT_TRUE(server.apply_policy_rules(ctx, rules));
  EXPECT_EQ(global_import(), want);

  server.clear_fabric_policies(ctx);
  // Clearing takes away the first name only; the three compiled policies keep their order.
  EXPECT_EQ(global_import(), std::vector<std::string>(want.begin() + 1, want.end()));
  EXPECT_FALSE(fake->policy("fabric-tag-global"));
}

TEST_F(Fabrics, RefusedPolicyOrAssignmentStopsBeforeResetsAndPushes) {
  test::HttpStub api;
  api.on("POST", kPushPath, {.status = 200});
  add({.id = "a", .short_name = "A", .peer_ip = "192.0.2.1", .is_enabled = true, .api_url = api.url()});
  // Pairs the speaker method that refuses with the one log message the rebuild must give for it.
  struct Case {
    const char* method;
    const char* message;
  };
  for (const auto& c : {Case{"add_policy", "Failed to create global tagging policy"},
                        Case{"add_policy_assignment", "Failed to assign global import tagging policy"}}) {
    test::LogCapture logs;
    // The failure is used up by one call. In the second round add_policy works again, and the
    // rebuild gets as far as the assignment.
    fake->fail(c.method, "refused");
    fake->clear_calls();
    server.rebuild_fabric_policies(ctx, {});
    EXPECT_EQ(logs.with_message(c.message).size(), 1u) << c.method;
    auto calls = fake->calls();
    EXPECT_EQ(std::ranges::find(calls, "soft_reset 192.0.2.1 in"), calls.end()) << c.method;
  }
  std::this_thread::sleep_for(100ms);
  // Covers both rounds: neither refused rebuild may have sent anything to the edge.
  EXPECT_EQ(api.count("POST", kPushPath), 0u);

  test::LogCapture logs;
  fake->fail("add_defined_set", "no room");
  server.rebuild_fabric_policies(ctx, {});
  // A is the only edge, so without its neighbour set no statement is left, and no tagging policy
  // may exist afterwards.
  EXPECT_EQ(logs.with_message("Failed to create neighbor set")[0]["edge"], "A");
  EXPECT_FALSE(fake->policy("fabric-tag-global"));
}

}  // namespace
}  // namespace cvbgp::bgp

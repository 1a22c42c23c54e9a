// The edge start over the real steps: the edge server on the in-memory
// speaker and its API on loopback, driven by run_edge_steps().
#include <algorithm>
#include <iterator>
#include <memory>

#include "../edge/edge_server_fixture.hpp"
#include "cmd/cv-bgp/edge_wiring.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::cmd {
namespace {

class EdgeWiringTest : public edge::EdgeServerTest {
 protected:
  EdgeWiringTest() { cfg.edge.api_listen = "127.0.0.1:0"; }
  // The edge's loops end before the wiring they use goes.
  ~EdgeWiringTest() override { root.cancel(); }

  EdgeWiring& start() {
    wiring = std::make_unique<EdgeWiring>(EdgeWiring::Deps{.config = cfg,
                                                           .root = root,
                                                           .executor = executor(),
                                                           .workers = workers(),
                                                           .slow_workers = workers(),
                                                           .bgp = bgp,
                                                           .config_path = ""});
    run_edge_steps(root, cfg, *wiring);
    return *wiring;
  }

  std::vector<std::string> added_peers() const {
    std::vector<std::string> adds;
    std::ranges::copy_if(fake->calls(), std::back_inserter(adds),
                         [](const auto& c) { return c.starts_with("add_peer"); });
    return adds;
  }

  std::unique_ptr<EdgeWiring> wiring;
};

TEST_F(EdgeWiringTest, SessionsRestoredCustomersAndTheApi) {
  const std::string text = R"({"customers":[{"id":"c1","peer_type":"customer","neighbor_ip":"192.0.2.10"}],
    "prefixes":[], "extra": "kept as written"})";
  write_state(text);
  auto& edge = start();

  EXPECT_EQ(added_peers(), (std::vector<std::string>{"add_peer 10.0.0.1", "add_peer 10.0.0.3", "add_peer 10.0.0.4",
                                                     "add_peer 192.0.2.10"}));
  auto central = bgp->get_neighbor(root, "10.0.0.1");
  ASSERT_TRUE(central);
  EXPECT_EQ(central->name, "Central RR");
  EXPECT_EQ(central->description, "Central Route Reflector");
  EXPECT_EQ(central->peer_type, "internal");
  EXPECT_EQ(bgp->get_neighbor(root, "10.0.0.3")->description, "local MX one");
  EXPECT_TRUE(fake->peer("10.0.0.3")->route_reflector.client);
  // Local routers' routes are tagged.
  EXPECT_TRUE(fake->policy("edge-origin-tag"));
  EXPECT_EQ(edge.edge().customers().size(), 1u);
  EXPECT_EQ(read_state(), text) << "the state file is not rewritten at start";
  EXPECT_TRUE(edge.api().listening_on());
  EXPECT_EQ(logs.with_message("Edge RR started").size(), 1u);
}

TEST_F(EdgeWiringTest, FailedSessionsAreLoggedAndTheCustomerIsKept) {
  write_state(R"({"customers": [{"id": "c1", "peer_type": "customer", "neighbor_ip": "192.0.2.10"},
                                {"id": "c2", "peer_type": "customer", "neighbor_ip": "192.0.2.11"}]})");
  fake->fail("add_peer 10.0.0.1", "central refused");
  fake->fail("add_peer 10.0.0.3", "mx refused");
  fake->fail("add_peer 192.0.2.10", "customer refused");
  auto& edge = start();

  EXPECT_TRUE(edge.api().listening_on());
  auto failed = logs.with_message("Failed to peer with Central RR");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].value("error", "").find("central refused"), std::string::npos) << failed[0].dump();
  EXPECT_EQ(logs.with_message("Failed to peer with local MX").at(0)["ip"], "10.0.0.3");
  EXPECT_TRUE(fake->peer("10.0.0.4")) << "the next local MX still follows";
  auto restore = logs.with_message("Failed to restore customer peer");
  ASSERT_EQ(restore.size(), 1u);
  EXPECT_EQ(restore[0]["peer"], "192.0.2.10");
  EXPECT_TRUE(fake->peer("192.0.2.11"));

  // The customer that could not be added is kept, in memory and in the next file.
  ASSERT_EQ(edge.edge().customers().size(), 2u);
  edge.edge().save_state();
  EXPECT_NE(read_state().find("192.0.2.10"), std::string::npos) << read_state();
}

TEST_F(EdgeWiringTest, NoStateFileStartsEmptyAndWritesNothing) {
  auto& edge = start();
  EXPECT_TRUE(edge.edge().customers().empty());
  EXPECT_TRUE(logs.with_message("Edge state loaded").empty());
  EXPECT_TRUE(logs.with_message("Failed to read edge state").empty());
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path));
}

struct EdgeApiSecretCase {
  const char* name;
  std::string configured;
  std::string presented;
  int status;
};

class EdgeWiringSecret : public EdgeWiringTest, public testing::WithParamInterface<EdgeApiSecretCase> {};

// The API is guarded by the secret the start resolved: an unresolved
// reference guards nothing open, not even with the reference as the secret.
TEST_P(EdgeWiringSecret, TheApiTakesTheResolvedSecret) {
  cfg.edge.central_secret = GetParam().configured;
  auto& edge = start();
  auto bound = edge.api().listening_on();
  ASSERT_TRUE(bound);
  test::HttpConnection c(bound->port());
  auto answer = c.request("GET", "/api/status", {{"X-Edge-Secret", GetParam().presented}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam().status) << answer->body;
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeWiringSecret,
                         testing::Values(EdgeApiSecretCase{"literal", "s3cret-value", "s3cret-value", 200},
                                         EdgeApiSecretCase{"wrong", "s3cret-value", "other", 401},
                                         EdgeApiSecretCase{"unresolved", "${EDGE_CENTRAL_SECRET}",
                                                           "${EDGE_CENTRAL_SECRET}", 401}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::cmd

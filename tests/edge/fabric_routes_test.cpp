// POST and GET /api/fabric-config on loopback over an edge server on the
// in-memory speaker: what is stored, saved and answered.
#include "edge/api/edge_api.hpp"
#include "edge_server_fixture.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::edge {
namespace {

// Runs the edge API on a loopback port and sends it real HTTP requests, so a posted config passes
// through parsing, the edge server, the speaker and the state file. The fixture prepares the
// server much as a start would, then begins to listen. Tests check the answer together with its
// effects: the policy on the speaker, the saved JSON and what GET shows next.
constexpr const char* kFabricApiHost = "127.0.0.1";
constexpr const char* kFabricApiSecret = "fabric-secret-91c";

class FabricRoutesTest : public EdgeServerTest {
 protected:
  // The secret has to be in `cfg` before make_edge() builds the server from it. Port 0 lets the
  // system pick a free port, which is read back for the client.
  FabricRoutesTest() {
    cfg.edge.central_secret = kFabricApiSecret;
    edge = &make_edge();
    add_start_sessions();
    edge->apply_edge_origin_tagging(root);
    restore(*edge);
    api = std::make_unique<api::EdgeApi>(
        api::EdgeApi::Deps{.edge = *edge, .pool = workers(), .executor = executor(), .version = "test"});
    api->add_routes(kFabricApiSecret);
    api->listen(fmt::format("{}:0", kFabricApiHost));
    if (auto bound = api->listening_on()) port = bound->port();
    EXPECT_NE(port, 0) << "the edge API did not bind";
  }

  // Opens a new connection for each request. Status 0 means no response came, and a body that is
  // not JSON gives a discarded value instead of an exception.
  std::pair<int, base::Json> call(std::string_view method, std::string body = {}) {
    test::HttpConnection c(port, std::chrono::seconds(5), {}, kFabricApiHost);
    auto r = c.request(method, "/api/fabric-config",
                       {{"Content-Type", "application/json"}, {"X-Edge-Secret", kFabricApiSecret}}, std::move(body));
    if (!r) return {0, nullptr};
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  Server* edge = nullptr;
  // Destroyed before the base fixture, and so before the edge server and worker pool it was given.
  std::unique_ptr<api::EdgeApi> api;
  std::uint16_t port = 0;
};

TEST_F(FabricRoutesTest, PostStoresSavesAndRebuildsThenGetShowsIt) {
  auto [before_status, before] = call("GET");
  EXPECT_EQ(before_status, 200);
  EXPECT_EQ(before, base::Json({{"configured", false}}));

  base::Json posted{{"fabric_id", "fab-1"},
                    {"accept_communities", {"65550:1:100", "65550:1:200"}},
                    {"is_standalone", false},
                    {"next_hop_map", {{{"community", "65550:1:200"}, {"backbone_ip", "10.255.137.2"}, {"edge_name", "b"}}}},
                    {"wave_local_pref", 150}};
  auto [status, body] = call("POST", posted.dump());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, base::Json({{"status", "applied"}}));
  EXPECT_TRUE(fake->policy("fabric-import-filter"));
  auto saved = base::Json::parse(read_state(), nullptr, false);
  EXPECT_EQ(saved["fabric_config"]["fabric_id"], "fab-1");

  auto [get_status, shown] = call("GET");
  EXPECT_EQ(get_status, 200);
  EXPECT_EQ(shown["fabric_id"], "fab-1");
  EXPECT_EQ(shown["wave_local_pref"], 150);
  EXPECT_FALSE(shown.contains("fallback_local_pref"));  // 0 is left out
  EXPECT_EQ(shown["next_hop_map"].size(), 1u);
}

TEST_F(FabricRoutesTest, ABodyThatCannotBeBoundChangesNothing) {
  // In turn: broken JSON, a string in place of a list, a negative preference, and an array in
  // place of an object.
  const char* bodies[] = {"{not json", R"({"accept_communities": "65550:1:1"})", R"({"wave_local_pref": -1})",
                          R"([1, 2])"};
  for (const char* b : bodies) {
    auto [status, body] = call("POST", b);
    EXPECT_EQ(status, 400) << b;
    EXPECT_TRUE(body.contains("error")) << b;
  }
  // Neither the server nor the speaker may keep any part of a refused body.
  EXPECT_FALSE(edge->fabric_config());
  EXPECT_FALSE(fake->policy("fabric-import-filter"));
  EXPECT_EQ(call("GET").second, base::Json({{"configured", false}}));
}

}  // namespace
}  // namespace cvbgp::edge

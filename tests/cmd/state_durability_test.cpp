// Each write route whose object the state file holds, against the built
// daemon: once the route has answered, the change is on disk, so a daemon
// killed with SIGKILL right after the answer finds it again at its restart.
#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "router_daemon.hpp"
#include "support/daemon.hpp"

namespace cvbgp::test {
namespace {

struct DurableWrite {
  const char* name;
  const char* method;
  std::string path;  // "{router}" stands for the router made before
  nlohmann::json body;
  std::string read;    // GET after the restart
  std::string marker;  // found in that answer
  bool needs_opt = false;
};

const std::string kDurablePin = "SHA256:" + std::string(43, 'Q');

const DurableWrite kDurableWrites[] = {
    {"edge", "POST", "/api/edges", {{"name", "Durable POP"}, {"short_name", "dur"}}, "/api/edges", "Durable POP"},
    {"fabric", "POST", "/api/fabrics", {{"name", "Durable fabric"}}, "/api/fabrics", "Durable fabric"},
    {"policy_rule",
     "POST",
     "/api/policies",
     {{"name", "Durable rule"}, {"direction", "import"}},
     "/api/policies",
     "Durable rule"},
    {"community_group",
     "POST",
     "/api/communities/groups",
     {{"id", "durable"}, {"name", "Durable group"}},
     "/api/communities/groups",
     "Durable group"},
    {"community_entry",
     "POST",
     "/api/communities/groups/kept/entries",
     {{"name", "durable-entry"}},
     "/api/communities/groups",
     "durable-entry"},
    {"deploy_template",
     "PUT",
     "/api/templates/durable",
     {{"content", "durable text"}},
     "/api/templates/durable",
     "durable text"},
    {"bgp_template",
     "PUT",
     "/api/bgp-templates/durable",
     {{"role", "peer"}, {"description", "Durable peer"}},
     "/api/bgp-templates",
     "Durable peer"},
    {"router", "POST", "/api/routers", {{"name", "mx-second"}, {"host", "192.0.2.45"}}, "/api/routers", "mx-second"},
    {"host_key_pin",
     "PUT",
     "/api/routers/{router}",
     {{"host_key_fp", kDurablePin}},
     "/api/routers/{router}",
     kDurablePin},
    {"router_bgp_intent",
     "PUT",
     "/api/routers/{router}/bgp-intent",
     {{"local_asn", 65123}},
     "/api/routers/{router}/bgp-intent",
     "65123"},
    {"adoption_token",
     "POST",
     "/api/adopt",
     {{"name", "Durable adoption"}, {"short_name", "dadp"}},
     "/api/adopt",
     "Durable adoption"},
    {"deployment",
     "POST",
     "/api/deploy",
     {{"name", "Durable deployment"}, {"short_name", "ddep"}, {"host", "192.0.2.46"}, {"port", 22}},
     "/api/deploy",
     "Durable deployment",
     true},
    {"customer",
     "POST",
     "/api/customers",
     {{"name", "Durable customer"}, {"peer_asn", 64513}, {"neighbor_ips", {"192.0.2.47"}}},
     "/api/customers",
     "Durable customer"},
};

// One daemon per write route, so a slow restart holds up only its own case.
class StateDurability : public ::testing::TestWithParam<DurableWrite> {
 protected:
  using Json = nlohmann::json;

  void SetUp() override {
    // Deployments keep their keys under /opt: the daemon gets a private one.
    opt_unavailable_ = private_opt_unavailable();
    if (opt_unavailable_.empty()) daemon.set_launcher(private_opt_launcher());
    // Static routes have no write route: they come with the file.
    std::ofstream(daemon.dir().file("state.json"), std::ios::binary)
        << R"({"edges": [], "fabrics": [], "communities": [],
              "static_routes": [{"id": "sr-kept", "prefix": "198.51.100.0/24", "edge_ids": ["edge-x-1"],
                                 "local_pref": 150, "is_active": false}]})";
    daemon.start();
  }

  std::string static_routes() const { return Json::parse(daemon.state_text())["static_routes"].dump(); }

  std::string with_router(std::string path) const {
    const auto at = path.find("{router}");
    if (at != std::string::npos) path.replace(at, 8, router_);
    return path;
  }

  RouterDaemon daemon;
  std::string opt_unavailable_;
  std::string router_;
};

TEST_P(StateDurability, TheAnsweredChangeSurvivesAKill) {
  const DurableWrite& c = GetParam();
  if (c.needs_opt && !opt_unavailable_.empty()) GTEST_SKIP() << "deployment left out: " << opt_unavailable_;
  router_ = daemon.create_router({{"name", "mx-durable"}, {"host", "192.0.2.44"}})["id"].get<std::string>();
  // As the first save wrote them.
  const std::string routes_before = static_routes();
  ASSERT_EQ(daemon.call("POST", "/api/communities/groups", Json{{"id", "kept"}, {"name", "Kept"}}).status, 201);

  auto answer = daemon.call(c.method, with_router(c.path), c.body);
  ASSERT_LT(answer.status, 300) << answer.body.dump();
  daemon.kill_and_restart();
  auto read = daemon.call("GET", with_router(c.read));
  ASSERT_EQ(read.status, 200) << read.body.dump();
  EXPECT_NE(read.body.dump().find(with_router(c.marker)), std::string::npos) << read.body.dump();
  EXPECT_EQ(static_routes(), routes_before) << "the static routes survive every save";
  EXPECT_NE(routes_before.find("sr-kept"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WriteRoutes, StateDurability, ::testing::ValuesIn(kDurableWrites),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::test

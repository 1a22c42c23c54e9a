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

class StateDurability : public ::testing::Test {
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

  RouterDaemon daemon;
  std::string opt_unavailable_;
};

TEST_F(StateDurability, EveryWriteRouteHoldsItsChangeAcrossAKill) {
  const auto router = daemon.create_router({{"name", "mx-durable"}, {"host", "192.0.2.44"}})["id"].get<std::string>();
  // As the first save wrote them.
  const std::string routes_before = static_routes();
  ASSERT_EQ(daemon.call("POST", "/api/communities/groups", Json{{"id", "kept"}, {"name", "Kept"}}).status, 201);

  struct Case {
    const char* name;
    const char* method;
    std::string path;
    Json body;
    std::string read;    // GET after the restart
    std::string marker;  // found in that answer
    bool needs_opt = false;
  };
  const std::string pin = "SHA256:" + std::string(43, 'Q');
  const Case cases[] = {
      {"edge", "POST", "/api/edges", {{"name", "Durable POP"}, {"short_name", "dur"}}, "/api/edges", "Durable POP"},
      {"fabric", "POST", "/api/fabrics", {{"name", "Durable fabric"}}, "/api/fabrics", "Durable fabric"},
      {"policy rule", "POST", "/api/policies", {{"name", "Durable rule"}, {"direction", "import"}}, "/api/policies",
       "Durable rule"},
      {"community group", "POST", "/api/communities/groups", {{"id", "durable"}, {"name", "Durable group"}},
       "/api/communities/groups", "Durable group"},
      {"community entry", "POST", "/api/communities/groups/kept/entries", {{"name", "durable-entry"}},
       "/api/communities/groups", "durable-entry"},
      {"deploy template", "PUT", "/api/templates/durable", {{"content", "durable text"}}, "/api/templates/durable",
       "durable text"},
      {"BGP template", "PUT", "/api/bgp-templates/durable", {{"role", "peer"}, {"description", "Durable peer"}},
       "/api/bgp-templates", "Durable peer"},
      {"router", "POST", "/api/routers", {{"name", "mx-second"}, {"host", "192.0.2.45"}}, "/api/routers", "mx-second"},
      {"host-key pin", "PUT", "/api/routers/" + router, {{"host_key_fp", pin}}, "/api/routers/" + router, pin},
      {"router BGP intent", "PUT", "/api/routers/" + router + "/bgp-intent", {{"local_asn", 65123}},
       "/api/routers/" + router + "/bgp-intent", "65123"},
      {"adoption token", "POST", "/api/adopt", {{"name", "Durable adoption"}, {"short_name", "dadp"}}, "/api/adopt",
       "Durable adoption"},
      {"deployment", "POST", "/api/deploy",
       {{"name", "Durable deployment"}, {"short_name", "ddep"}, {"host", "192.0.2.46"}, {"port", 22}}, "/api/deploy",
       "Durable deployment", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_opt && !opt_unavailable_.empty()) {
      std::cerr << "deployment left out: " << opt_unavailable_ << "\n";
      continue;
    }
    auto answer = daemon.call(c.method, c.path, c.body);
    ASSERT_LT(answer.status, 300) << answer.body.dump();
    daemon.kill_and_restart();
    auto read = daemon.call("GET", c.read);
    ASSERT_EQ(read.status, 200) << read.body.dump();
    EXPECT_NE(read.body.dump().find(c.marker), std::string::npos) << read.body.dump();
  }
  EXPECT_EQ(static_routes(), routes_before) << "the static routes survive every save";
  EXPECT_NE(routes_before.find("sr-kept"), std::string::npos);
}

}  // namespace
}  // namespace cvbgp::test

// The router inventory through the admin API of the running daemon: create
// defaults and refusals, the update's absent/empty distinctions, delete,
// restart, and the routers that follow their edge's rename and deletion.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Drives the router endpoints over HTTP and compares what they answer with what is stored. gtest
// builds a new fixture for each test, so each gets its own daemon and state file and sees no other
// test's routers. Requests go through daemon.call() with the operator's session cookie, and their
// effect is read back with a GET, from the state file or from the log. Destroying the fixture
// stops the daemon and expects exit status 0.
class RouterInventory : public ::testing::Test {
 protected:
  // Must run before any call(): launching the daemon is what fills in the admin port and the
  // session cookie that call() uses.
  void SetUp() override { daemon.start(); }

  // Returns the id from the answer's nested "edge" object. The name is "POP " plus the short name,
  // so "ams" gives "POP ams", the edge_name a linked router must show.
  std::string create_edge(const std::string& short_name) {
    auto a = daemon.call("POST", "/api/edges", Json{{"name", "POP " + short_name}, {"short_name", short_name}});
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body["edge"].value("id", "");
  }

  Json get(const std::string& id) { return daemon.call("GET", "/api/routers/" + id).body; }

  RouterDaemon daemon;
};

TEST_F(RouterInventory, CreateFillsDefaultsAndRefusesBadInput) {
  auto r = daemon.create_router({{"name", "mx1"}, {"host", "192.0.2.10"}, {"snmp_community", "c0mmunity-s3cret"}});
  EXPECT_THAT(r.value("id", ""), ::testing::StartsWith("rtr-"));
  EXPECT_EQ(r["port"], 22);
  EXPECT_EQ(r["platform"], "juniper");
  EXPECT_EQ(r["role"], "core");
  EXPECT_EQ(r["ssh_user"], "cv-bgp");
  EXPECT_EQ(r["is_onboarded"], false);
  EXPECT_EQ(r["last_seen"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(r["snmp_community_set"], true);
  EXPECT_FALSE(r.contains("snmp_community"));  // write-only
  EXPECT_FALSE(r.contains("host_key_fp"));
  EXPECT_EQ(get(r["id"]), r);
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Router added"));
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("c0mmunity-s3cret"));  // the file keeps it

  struct Refused {
    Json body;
    std::string error;  // a part of the answer's error
  };
  // Each row has one fault, so the error can only come from that field. An empty host counts as
  // missing, and a port sent as a string is refused although its digits are in range.
  const std::vector<Refused> refusals = {
      {{{"host", "192.0.2.1"}}, "'name' failed on the 'required' tag"},
      {{{"name", "x"}, {"host", ""}}, "'host' failed on the 'required' tag"},
      {{{"name", "x"}, {"host", "192.0.2.1"}, {"port", "22"}}, "port"},
      {{{"name", "x"}, {"host", "192.0.2.1"}, {"port", 70000}}, "port must be 1-65535"},
      {{{"name", "x"}, {"host", "192.0.2.1"}, {"port", -1}}, "port must be 1-65535"},
      {{{"name", "x"}, {"host", "fe80::1%eth0"}}, "host must be an IP address or a DNS name"},
      {{{"name", "x"}, {"host", "mx1 -oProxyCommand=x"}}, "host must be an IP address or a DNS name"},
      {{{"name", "x"}, {"host", "192.0.2.1"}, {"edge_id", "nope"}}, "edge not found: nope"},
  };
  for (const auto& c : refusals) {
    auto a = daemon.call("POST", "/api/routers", c.body);
    EXPECT_EQ(a.status, 400) << c.body.dump();
    EXPECT_THAT(a.body.value("error", ""), ::testing::HasSubstr(c.error)) << c.body.dump();
  }
  // call() dumps this text as a JSON string, so the daemon receives it in quotes: well-formed JSON
  // that is not an object.
  auto not_json = daemon.call("POST", "/api/routers", "not json");
  EXPECT_EQ(not_json.status, 400);
  auto list = daemon.call("GET", "/api/routers");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body.size(), 1u) << "a refused create stored something";
}

// One router, changed step by step: each row's body, its status and the
// fields it must leave (a null value: the key is absent).
TEST_F(RouterInventory, UpdateKeepsWhatTheBodyLeavesOut) {
  const std::string edge = create_edge("ams");
  // 43 characters are the length of an unpadded base64 SHA-256 digest: 32 bytes are 256 bits, and
  // 256 / 6 rounds up to 43.
  const std::string pin = "SHA256:" + std::string(43, 'Q');
  auto r = daemon.create_router({{"name", "mx1"},
                                 {"host", "192.0.2.10"},
                                 {"edge_id", edge},
                                 {"snmp_community", "c0mm"},
                                 {"location", "rack 4"}});
  ASSERT_EQ(r["edge_name"], "POP ams");
  const std::string id = r["id"];

  struct Step {
    Json body;
    int status;
    Json want;  // key -> value after the step
  };
  // The rows run in order against one record, so each starts from what the earlier ones left. Null
  // means the same as leaving the key out. An empty string clears edge_id, snmp_community and
  // host_key_fp but keeps name and location; port 0 keeps 22. A refused body changes nothing, not
  // even its valid fields: the row with the missing edge also carries a new name and host, and
  // both stay as they were. The pin outlives a change of host and port.
  const std::vector<Step> steps = {
      {{{"inner_wan_port", "  xe-0/0/1 \t"}},
       200,
       {{"inner_wan_port", "xe-0/0/1"}, {"snmp_community_set", true}, {"edge_id", edge}, {"name", "mx1"}}},
      {{{"name", ""}, {"location", ""}}, 200, {{"name", "mx1"}, {"location", "rack 4"}}},
      {{{"edge_id", nullptr}, {"snmp_community", nullptr}}, 200, {{"edge_id", edge}, {"snmp_community_set", true}}},
      {{{"snmp_community", ""}}, 200, {{"snmp_community_set", false}, {"edge_id", edge}}},
      {{{"edge_id", "missing"}, {"name", "renamed"}, {"host", "192.0.2.99"}},
       400,
       {{"name", "mx1"}, {"host", "192.0.2.10"}, {"edge_id", edge}}},
      {{{"port", 70000}}, 400, {{"port", 22}}},
      {{{"port", 0}, {"role", "border"}}, 200, {{"port", 22}, {"role", "border"}}},
      {{{"host", "bad host"}}, 400, {{"host", "192.0.2.10"}}},
      {{{"host_key_fp", "not a fingerprint"}}, 400, {{"host_key_fp", nullptr}}},
      {{{"host_key_fp", pin}}, 200, {{"host_key_fp", pin}}},
      {{{"host", "mx1.pop.example"}, {"port", 2222}}, 200, {{"host", "mx1.pop.example"}, {"host_key_fp", pin}}},
      {{{"host_key_fp", nullptr}}, 200, {{"host_key_fp", pin}}},
      {{{"host_key_fp", ""}}, 200, {{"host_key_fp", nullptr}}},
      {{{"edge_id", ""}}, 200, {{"edge_id", nullptr}, {"edge_name", nullptr}, {"inner_wan_port", "xe-0/0/1"}}},
  };
  std::string updated_at = r["updated_at"];
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    auto a = daemon.call("PUT", "/api/routers/" + id, s.body);
    EXPECT_EQ(a.status, s.status) << i << ": " << s.body.dump() << " -> " << a.body.dump();
    auto now = get(id);
    for (const auto& [key, value] : s.want.items()) {
      // contains() and not now[key]: on a non-const Json, operator[] would add the missing key as
      // null, and the comparison of now with the answer below would then fail.
      if (value.is_null())
        EXPECT_FALSE(now.contains(key)) << i << ": " << key << " = " << now[key];
      else
        EXPECT_EQ(now[key], value) << i << ": " << key;
    }
    if (s.status == 200) {
      EXPECT_EQ(a.body, now) << i;
      // An accepted update gets a new timestamp even when no field changes, as in the row with an
      // empty name and location.
      EXPECT_NE(now["updated_at"], updated_at) << i;
    } else {
      EXPECT_EQ(now["updated_at"], updated_at) << i << ": a refused update changed the record";
    }
    updated_at = now["updated_at"];
  }
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr("c0mm\"")));
}

TEST_F(RouterInventory, DeleteAnswersOnceThenNotFound) {
  auto r = daemon.create_router({{"name", "mx1"}, {"host", "192.0.2.10"}});
  const std::string path = "/api/routers/" + r["id"].get<std::string>();
  auto first = daemon.call("DELETE", path);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, (Json{{"status", "deleted"}}));
  for (auto [method, body] : std::vector<std::pair<std::string, Json>>{
           {"DELETE", nullptr}, {"GET", nullptr}, {"PUT", Json{{"name", "x"}}}, {"POST", nullptr}}) {
    auto a = daemon.call(method, method == "POST" ? path + "/keygen" : path, body);
    EXPECT_EQ(a.status, 404) << method;
    EXPECT_EQ(a.body, (Json{{"error", "router not found"}})) << method;
  }
}

TEST_F(RouterInventory, RestartRestoresTheInventoryAndAnEmptyOneWritesNoSection) {
  create_edge("fra");  // a save with no routers
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr("\"routers\"")));
  daemon.restart();
  // log() joins the output of both runs, so this has to be checked before the second restart,
  // which does log the line.
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr("Routers restored")));

  auto a = daemon.create_router({{"name", "mx1"}, {"host", "192.0.2.10"}, {"snmp_community", "c0mm"}});
  auto b = daemon.create_router({{"name", "mx2"}, {"host", "2001:db8::2"}, {"port", 830}});
  ASSERT_NE(a["id"], b["id"]);
  const std::string pin = "SHA256:" + std::string(43, 'z');
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + b["id"].get<std::string>(), {{"host_key_fp", pin}}).status, 200);
  // Read again after the PUT, because b still holds the record from before the pin. Router a was
  // not touched, so its create answer serves as the expected value.
  const auto before = daemon.call("GET", "/api/routers/" + b["id"].get<std::string>()).body;
  daemon.restart();
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr(R"("routers":2)"));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Routers restored"));
  EXPECT_EQ(daemon.call("GET", "/api/routers/" + a["id"].get<std::string>()).body, a);
  EXPECT_EQ(daemon.call("GET", "/api/routers/" + b["id"].get<std::string>()).body, before);
  EXPECT_EQ(before["host_key_fp"], pin);
  EXPECT_THAT(daemon.state_text(), ::testing::HasSubstr("c0mm"));
}

TEST_F(RouterInventory, EdgeRenameAndDeleteTouchOnlyTheirRouters) {
  const std::string ams = create_edge("ams");
  const std::string fra = create_edge("fra");
  const std::string lon = create_edge("lon");
  auto on_ams = daemon.create_router({{"name", "a1"}, {"host", "192.0.2.1"}, {"edge_id", ams}});
  auto on_fra = daemon.create_router({{"name", "f1"}, {"host", "192.0.2.2"}, {"edge_id", fra}});
  auto alone = daemon.create_router({{"name", "n1"}, {"host", "192.0.2.3"}});

  auto renamed = daemon.call("PUT", "/api/edges/" + ams, {{"name", "Amsterdam"}, {"short_name", "ams"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body.dump();
  auto a1 = get(on_ams["id"]);
  EXPECT_EQ(a1["edge_name"], "Amsterdam");
  EXPECT_NE(a1["updated_at"], on_ams["updated_at"]);
  EXPECT_EQ(get(on_fra["id"]), on_fra);
  EXPECT_EQ(get(alone["id"]), alone);

  ASSERT_EQ(daemon.call("DELETE", "/api/edges/" + lon).status, 200);  // no routers: nothing logged
  ASSERT_EQ(daemon.call("DELETE", "/api/edges/" + fra).status, 200);
  auto f1 = get(on_fra["id"]);
  EXPECT_FALSE(f1.contains("edge_id"));
  EXPECT_FALSE(f1.contains("edge_name"));
  // The expected value is a1, read after the rename; on_ams still has the old edge name.
  EXPECT_EQ(get(on_ams["id"]), a1);
  EXPECT_EQ(get(alone["id"]), alone);
  // The line reaches the test through the daemon's output and may arrive after the answer, so wait
  // for it before taking the snapshot. lon was deleted first, so a line logged while answering
  // that request would already be in it.
  ASSERT_TRUE(daemon.process().wait_for_output("Unlinked routers from deleted edge", kLineWait));
  const std::string log = daemon.log();
  EXPECT_THAT(log, ::testing::HasSubstr(fmt::format(R"("edge":"{}","routers":1)", fra)));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(fmt::format(R"("edge":"{}")", lon))));
}

}  // namespace
}  // namespace cvbgp::test

// Shared prefix lists through the running daemon: what a restart keeps, a
// section the store could not read, removal that only "true" asks for, and
// the router-write guard in front of every change.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/routers/router_write_guard.hpp"
#include "managed_router_fixture.hpp"
#include "support/file_text.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;
using As = RouterDaemon::As;

// The tests here run on the inherited daemon, fake router and router id. A test that needs a
// router to push to has to onboard it first, because the fixture leaves that step to the test.
class SharedListsDaemon : public ManagedRouterTest {
 protected:
  SharedListsDaemon() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdSharedLists).address(1)) {}

  // Counts the configuration sessions in the fake router's command log. The newline in the prefix
  // makes "configure" a whole first line, so a longer command that begins with the same word is
  // left out. Tests clear the log first, so that the count covers just the step under test.
  int configure_commands() {
    int n = 0;
    for (const auto& c : fake.commands()) n += c.starts_with("configure\n") ? 1 : 0;
    return n;
  }
};

TEST_F(SharedListsDaemon, AListSurvivesARestartInTheStateFile) {
  auto put = daemon.call("PUT", "/api/shared-lists/MGMT",
                         {{"description", "management"},
                          {"prefixes", {" 198.51.100.7 ", "2001:DB8::1", "192.0.2.77/24", "192.0.2.0/24"}}});
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["prefixes"], (Json{"192.0.2.0/24", "198.51.100.7/32", "2001:db8::1/128"}));
  EXPECT_EQ(put.body["source"], "manual");
  EXPECT_EQ(put.body["targets"], Json::array()) << "the router is not onboarded";
  auto before = daemon.call("GET", "/api/shared-lists/MGMT");
  ASSERT_EQ(before.status, 200);

  daemon.restart();
  auto after = daemon.call("GET", "/api/shared-lists/MGMT");
  ASSERT_EQ(after.status, 200) << after.body.dump();
  // The whole body is compared, so a field that loading filled in anew would fail here as well as
  // a lost prefix.
  EXPECT_EQ(after.body, before.body);
  auto all = daemon.call("GET", "/api/shared-lists");
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.body.size(), 1u);
  EXPECT_EQ(all.body[0]["name"], "MGMT");
  EXPECT_TRUE(Json::parse(daemon.state_text()).contains("shared_lists"));
  EXPECT_EQ(file_mode(daemon.dir().file("state.json")), 0600);

  auto array = daemon.call("PUT", "/api/shared-lists/MGMT", Json::array());
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(daemon.call("GET", "/api/shared-lists/NOPE").body["error"], "shared list not found");
}

TEST_F(SharedListsDaemon, ASectionThatDoesNotDecodeSurvivesASave) {
  // The daemon has to be down for the edit: it writes the whole file on a save and reads it at
  // start, so a change made beside a running daemon could be overwritten.
  daemon.stop();
  auto doc = Json::parse(daemon.state_text());
  // A string stands where a list of prefixes belongs. The file is still valid JSON, so the failure
  // stays within this one section.
  doc["shared_lists"] = {{"L", {{"prefixes", "unreadable"}}}};
  write_file(daemon.dir().file("state.json"), doc.dump());
  daemon.start();
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Failed to parse persisted shared prefix-lists"));
  // Any change saves the whole file.
  daemon.create_router({{"name", "mx-two"}, {"host", "192.0.2.2"}, {"port", 22}});
  const auto saved = Json::parse(daemon.state_text());
  // The planted section must come back as it was. The check for mx-two below proves that a save
  // took place, since an unwritten file would pass this line too.
  EXPECT_EQ(saved["shared_lists"], doc["shared_lists"]);
  EXPECT_THAT(saved.dump(), ::testing::HasSubstr("mx-two"));
}

TEST_F(SharedListsDaemon, OnlyTrueRemovesTheListFromTheRouters) {
  auto onboard = call("POST", "onboard");
  ASSERT_EQ(onboard.status, 200) << onboard.body.dump();
  ASSERT_EQ(daemon.call("PUT", "/api/shared-lists/L", {{"prefixes", {"192.0.2.0/24"}}}).status, 200);
  // One target shows that the list applies to the onboarded router. Without it, the zero sessions
  // counted below would prove nothing.
  ASSERT_EQ(daemon.call("GET", "/api/shared-lists/L").body["targets"].size(), 1u);
  fake.clear_log();
  // The value 1 is not "true": the daemon drops its own list but opens no configuration session on
  // the router.
  auto kept = daemon.call("DELETE", "/api/shared-lists/L?remove_from_routers=1");
  ASSERT_EQ(kept.status, 200) << kept.body.dump();
  EXPECT_EQ(kept.body, (Json{{"status", "deleted"}}));
  EXPECT_EQ(configure_commands(), 0);
  EXPECT_EQ(daemon.call("GET", "/api/shared-lists/L").status, 404);
  EXPECT_EQ(daemon.call("DELETE", "/api/shared-lists/L").status, 404);
}

TEST_F(SharedListsDaemon, AnUnlistedAdminKeyChangesNothing) {
  ASSERT_EQ(call("POST", "onboard").status, 200);
  ASSERT_EQ(daemon.call("PUT", "/api/shared-lists/L", {{"prefixes", {"192.0.2.0/24"}}}).status, 200);
  // Onboarding has already connected to the router, so the zero connections expected at the end
  // count from here.
  fake.clear_log();
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"PUT", "/api/shared-lists/OTHER"},
      {"DELETE", "/api/shared-lists/L?remove_from_routers=true"},
      {"POST", "/api/shared-lists/L/sync"},
  };
  for (const auto& [method, path] : changes) {
    // The PUT and the POST carry a well-formed list, so a 403 comes from the key and not from the
    // body.
    auto a = daemon.call(method, path, method == "DELETE" ? Json(nullptr) : Json{{"prefixes", {"10.0.0.0/8"}}},
                         As::admin_key);
    EXPECT_EQ(a.status, 403) << method << " " << path;
    EXPECT_EQ(a.body["error"], std::string(api::kRouterWriteRefused)) << method << " " << path;
  }
  auto all = daemon.call("GET", "/api/shared-lists", nullptr, As::admin_key);
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.body.size(), 1u);
  EXPECT_EQ(all.body[0]["name"], "L");
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(SharedListsDaemon, ARoutersListAndFilterTermBecomeSharedLists) {
  fake.load_configuration({
      "set system host-name mx-pop1",
      "set policy-options prefix-list MGMT 192.0.2.10/32",
      "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28",
  });
  auto imported = daemon.call("POST", "/api/shared-lists-import", {{"router_id", id}, {"list", "MGMT"}});
  ASSERT_EQ(imported.status, 200) << imported.body.dump();
  EXPECT_EQ(imported.body["list"]["source"], "imported from mx-pop1:MGMT");
  // An import queues the list for the background sync without a separate request.
  EXPECT_EQ(daemon.call("GET", "/api/shared-sync").body["pending"][0]["name"], "MGMT");

  auto terms = daemon.call("GET", "/api/routers/" + id + "/firewall-terms");
  ASSERT_EQ(terms.status, 200) << terms.body.dump();
  ASSERT_EQ(terms.body.size(), 1u);
  EXPECT_EQ(terms.body[0]["term"], "ALLOW-MGMT");

  fake.clear_log();
  // A dry run answers with the commands alone. The router sees no configuration session and no
  // shared list is stored, hence the 404 below.
  auto preview = daemon.call("POST", "/api/shared-lists-convert-filter",
                             {{"router_id", id}, {"filter", "PROTECT-RE"}, {"term", "ALLOW-MGMT"}, {"name", "MGMT-RE"},
                              {"dry_run", true}});
  ASSERT_EQ(preview.status, 200) << preview.body.dump();
  EXPECT_EQ(preview.body["commands"].size(), 3u);
  EXPECT_EQ(configure_commands(), 0);
  EXPECT_EQ(daemon.call("GET", "/api/shared-lists/MGMT-RE").status, 404);
}

}  // namespace
}  // namespace cvbgp::test

// Shared firewall filters through the running daemon: what an edit changes
// (and what it leaves alone), concurrent claims of one binding, the import
// of a router's own filter, a section the store could not read, and the
// router-write guard in front of every change.
#include <future>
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

// The base fixture supplies the daemon, the fake router and the managed router's id; this class
// adds a configuration with filters and a standard request body.
class SharedFiltersDaemon : public ManagedRouterTest {
 protected:
  SharedFiltersDaemon() : ManagedRouterTest(CaseLoopback(LoopbackNet::kCmdSharedFilters).address(1)) {}

  // The configuration is loaded after onboarding. PROTECT-RE is bound to lo0.0 and can be
  // imported, while ODD has a nested filter clause that the import refuses. The ASSERT leaves only
  // this helper, not the calling test.
  void onboard_with_filter() {
    ASSERT_EQ(call("POST", "onboard").status, 200);
    fake.load_configuration({
        "set system host-name mx-pop1",
        R"(set interfaces lo0 unit 0 description "routing engine")",
        R"(set interfaces ae0 description "core <b>uplink</b>")",
        "set interfaces lo0 unit 0 family inet address 10.0.0.1/32",
        "set firewall family inet filter PROTECT-RE interface-specific",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT then accept",
        "set firewall family inet filter PROTECT-RE term DENY-REST then discard",
        "set interfaces lo0 unit 0 family inet filter input PROTECT-RE",
        "set firewall family inet filter ODD term X then accept",
        "set firewall family inet filter ODD term X filter OTHER",
    });
  }

  // By default one term accepts tcp, bound to ae0.0 input on the managed router. Tests reuse the
  // same binding on purpose, so that only what they pass in differs.
  Json filter_body(std::string description = "", Json terms = nullptr) {
    if (terms.is_null()) terms = Json{{{"name", "A"}, {"from", {"protocol tcp"}}, {"then", {"accept"}}}};
    return {{"description", description},
            {"terms", terms},
            {"attachments", {{{"router_id", id}, {"interface", "ae0.0"}, {"direction", "input"}}}}};
  }
  Json pending() { return daemon.call("GET", "/api/shared-sync").body["pending"]; }
};

TEST_F(SharedFiltersDaemon, AnEditMarksSyncedRoutersPendingOnlyWhenTheBodyOrABindingChanges) {
  onboard_with_filter();
  // Pushes wait long enough for the checks below.
  ASSERT_EQ(daemon.call("PUT", "/api/shared-sync", {{"enabled", true}, {"interval_minutes", 1440}, {"debounce_seconds", 600}})
                .status,
            200);
  auto put = daemon.call("PUT", "/api/shared-filters/EDGE", filter_body());
  ASSERT_EQ(put.status, 200) << put.body.dump();
  EXPECT_EQ(put.body["family"], "inet");
  EXPECT_EQ(put.body["source"], "manual");
  EXPECT_TRUE(put.body["extra"].is_null());
  // No router was listed explicitly; the single target below comes from the attachment alone.
  EXPECT_TRUE(put.body["router_ids"].is_null());
  // The interface description is still empty here. It is filled in by the time the sync below has
  // run, with its markup characters unchanged.
  EXPECT_EQ(put.body["attachments"], (Json{{{"router_id", id},
                                            {"router_name", "mx-pop1"},
                                            {"interface", "ae0.0"},
                                            {"direction", "input"},
                                            {"description", ""}}}));
  ASSERT_EQ(put.body["targets"].size(), 1u);
  // Nothing has been pushed yet, so the target has no sync status at all, rather than "pending".
  EXPECT_TRUE(put.body["targets"][0]["status"].is_null());
  EXPECT_EQ(pending()[0]["name"], "EDGE");

  auto synced = daemon.call("POST", "/api/shared-filters/EDGE/sync", Json::object());
  ASSERT_EQ(synced.status, 200) << synced.body.dump();
  EXPECT_EQ(synced.body["status"], "synced") << synced.body.dump();
  // The attachment's "ae0.0" is written to the router as interface ae0, unit 0.
  EXPECT_THAT(fake.committed(), ::testing::Contains("set interfaces ae0 unit 0 family inet filter input EDGE"));
  auto got = daemon.call("GET", "/api/shared-filters/EDGE");
  EXPECT_EQ(got.body["attachments"][0]["description"], "core <b>uplink</b>");
  // A snapshot of the queue: an edit that changes nothing on the routers must leave it equal, and
  // a real edit must not.
  const auto waiting = pending();

  // A new description (and respaced clause) changes nothing on the routers.
  auto respaced = filter_body("edge guard", Json{{{"name", "A"}, {"from", {"protocol  tcp"}}, {"then", {"accept"}}}});
  // Names the router that the attachment already covers, so the set of targets stays the same.
  respaced["router_ids"] = {id};
  auto described = daemon.call("PUT", "/api/shared-filters/EDGE", respaced);
  ASSERT_EQ(described.status, 200) << described.body.dump();
  EXPECT_EQ(described.body["description"], "edge guard");
  // The doubled space in "protocol  tcp" doesn't count as a change, so the target remains synced.
  EXPECT_EQ(described.body["targets"][0]["status"]["status"], "synced");
  EXPECT_EQ(pending(), waiting);

  // Leaving the family out keeps the stored one, as the other edits do; naming a different one is
  // refused.
  auto family = daemon.call("PUT", "/api/shared-filters/EDGE", Json{{"family", "inet6"}, {"terms", respaced["terms"]}});
  EXPECT_EQ(family.status, 400);
  EXPECT_EQ(family.body["error"], "family is immutable (filter is inet) — create a new filter for inet6");

  // The binding is the same and only the term differs, which is enough to make the synced target
  // pending again.
  auto edited = daemon.call("PUT", "/api/shared-filters/EDGE",
                            filter_body("", Json{{{"name", "A"}, {"then", {"discard"}}}}));
  ASSERT_EQ(edited.status, 200) << edited.body.dump();
  const auto status = edited.body["targets"][0]["status"];
  EXPECT_EQ(status["status"], "pending");
  EXPECT_EQ(status["detail"], "filter edited since last sync");
  EXPECT_NE(pending(), waiting);

  // Only "true" takes the filter off the routers.
  fake.clear_log();
  // The value "1" is not "true", so the filter is deleted from the store and no router is
  // contacted.
  auto kept = daemon.call("DELETE", "/api/shared-filters/EDGE?remove_from_routers=1");
  EXPECT_EQ(kept.body, (Json{{"status", "deleted"}}));
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_EQ(daemon.call("GET", "/api/shared-filters/EDGE").body["error"], "shared filter not found");
  // Deleting the filter also drops its waiting push.
  EXPECT_EQ(pending(), Json::array());
}

// Two names compete for ae0.0 input. Repeating a PUT under the name that holds the binding
// succeeds, so there may be many winners, but all must carry one name.
TEST_F(SharedFiltersDaemon, OfConcurrentClaimsOfOneBindingExactlyOneHolds) {
  std::vector<std::future<RouterDaemon::Answer>> puts;
  // Even numbers write F2 and odd ones F1, ten each. If F2 gets in first, its ten requests return
  // 200 and the ten for F1 return 400. The async policy gives every request its own thread instead
  // of deferring it to get().
  for (int i = 0; i < 20; ++i)
    puts.push_back(std::async(std::launch::async, [this, i] {
      return daemon.call("PUT", std::string("/api/shared-filters/") + (i % 2 ? "F1" : "F2"), filter_body());
    }));
  std::vector<std::string> winners;
  for (auto& p : puts) {
    const auto a = p.get();
    if (a.status == 200) {
      winners.push_back(a.body["name"]);
    } else {
      EXPECT_EQ(a.status, 400) << a.body.dump();
      EXPECT_THAT(a.body["error"].get<std::string>(),
                  ::testing::MatchesRegex("ae0\\.0 input on router .* is already claimed by shared filter F[12]"));
    }
  }
  ASSERT_FALSE(winners.empty());
  for (const auto& w : winners) EXPECT_EQ(w, winners.front());
  auto all = daemon.call("GET", "/api/shared-filters");
  // The losing name must not be stored at all, not even without its binding.
  ASSERT_EQ(all.body.size(), 1u) << all.body.dump();
  EXPECT_EQ(all.body[0]["name"], winners.front());

  // The same binding in the other family is a filter of its own.
  auto v6 = filter_body();
  v6["family"] = "inet6";
  EXPECT_EQ(daemon.call("PUT", "/api/shared-filters/F6", v6).status, 200);
}

TEST_F(SharedFiltersDaemon, ARoutersFilterIsImported) {
  onboard_with_filter();
  auto listed = daemon.call("GET", "/api/routers/" + id + "/firewall-filters");
  ASSERT_EQ(listed.status, 200) << listed.body.dump();
  // The four lines are interface-specific, two for ALLOW-MGMT and one for DENY-REST. The line that
  // binds the filter to lo0 is not counted.
  EXPECT_EQ(listed.body[0], (Json{{"family", "inet"}, {"name", "PROTECT-RE"}, {"terms", {"ALLOW-MGMT", "DENY-REST"}}, {"lines", 4}}));

  // Under a new name the live binding is not taken over, because the router's interface still
  // refers to PROTECT-RE. The source router is kept through router_ids instead, and is pending
  // since GUARD isn't on it yet.
  auto renamed = daemon.call("POST", "/api/shared-filters-import",
                             {{"router_id", id}, {"filter", "PROTECT-RE"}, {"name", "GUARD"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body.dump();
  EXPECT_EQ(renamed.body["status"], "imported");
  EXPECT_EQ(renamed.body["note"], "background sync will push the filter to the other attached routers shortly");
  const auto& g = renamed.body["filter"];
  EXPECT_EQ(g["source"], "imported from mx-pop1:PROTECT-RE");
  // Braces around a single value make a one-element JSON array, not a string; the same goes for
  // the router id below.
  EXPECT_EQ(g["extra"], Json{"interface-specific"});
  EXPECT_EQ(g["terms"][0], (Json{{"name", "ALLOW-MGMT"}, {"from", {"source-address 192.0.2.10/32"}}, {"then", {"accept"}}}));
  EXPECT_EQ(g["attachments"], Json::array());
  EXPECT_EQ(g["router_ids"], Json{id});
  EXPECT_EQ(g["targets"][0]["status"]["status"], "pending");

  // Imported under its own name, the filter keeps its lo0.0 binding and is synced at once, because
  // the router already holds this content.
  auto same = daemon.call("POST", "/api/shared-filters-import", {{"router_id", id}, {"filter", "PROTECT-RE"}});
  ASSERT_EQ(same.status, 200) << same.body.dump();
  EXPECT_EQ(same.body["filter"]["attachments"], (Json{{{"router_id", id},
                                                       {"router_name", "mx-pop1"},
                                                       {"interface", "lo0.0"},
                                                       {"direction", "input"},
                                                       {"description", "routing engine"}}}));
  EXPECT_EQ(same.body["filter"]["targets"][0]["status"]["status"], "synced");

  auto again = daemon.call("POST", "/api/shared-filters-import", {{"router_id", id}, {"filter", "PROTECT-RE"}});
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"], "shared filter PROTECT-RE already exists (pass overwrite=true to replace)");

  // Overwriting replaces the filter whole: another router's binding goes.
  auto other = daemon.create_router({{"name", "mx-two"}, {"host", "192.0.2.2"}, {"port", 22}})["id"].get<std::string>();
  // Sets up content that the overwrite must undo: one term instead of two, and a second router's
  // binding.
  auto put = daemon.call("PUT", "/api/shared-filters/PROTECT-RE",
                         {{"terms", {{{"name", "A"}, {"then", {"accept"}}}}},
                          {"attachments", {{{"router_id", id}, {"interface", "lo0.0"}, {"direction", "input"}},
                                           {{"router_id", other}, {"interface", "ae5.0"}, {"direction", "input"}}}}});
  ASSERT_EQ(put.status, 200) << put.body.dump();
  auto overwritten = daemon.call("POST", "/api/shared-filters-import",
                                 {{"router_id", id}, {"filter", "PROTECT-RE"}, {"overwrite", true}, {"attach_all", true}});
  ASSERT_EQ(overwritten.status, 200) << overwritten.body.dump();
  const auto& o = overwritten.body["filter"];
  // Only the binding found on the source router is left, and the two live terms are back.
  ASSERT_EQ(o["attachments"].size(), 1u);
  EXPECT_EQ(o["attachments"][0]["router_id"], id);
  EXPECT_TRUE(o["router_ids"].is_null());
  EXPECT_EQ(o["terms"].size(), 2u);

  // The terms of ODD can't all be expressed in the editor's form, so the import is refused rather
  // than storing a filter that would lose a line.
  auto odd = daemon.call("POST", "/api/shared-filters-import", {{"router_id", id}, {"filter", "ODD"}});
  EXPECT_EQ(odd.status, 400);
  EXPECT_EQ(odd.body["error"],
            R"(live filter doesn't round-trip through the editor: filter-level line must be the clause body only (starts with "term"): "term X filter OTHER" — write e.g. "protocol tcp", not a full set command)");
  auto missing = daemon.call("POST", "/api/shared-filters-import", {{"router_id", id}, {"filter", "NOPE"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["error"], "filter NOPE (family inet) is empty or does not exist on mx-pop1");
  // PROTECT-RE exists only in family inet, so asking for it as inet6 finds nothing to import.
  auto v6 = daemon.call("POST", "/api/shared-filters-import", {{"router_id", id}, {"filter", "PROTECT-RE"}, {"family", "inet6"}, {"name", "G6"}});
  EXPECT_EQ(v6.status, 400);
  EXPECT_EQ(daemon.call("POST", "/api/shared-filters-import", {{"filter", "PROTECT-RE"}}).status, 400);
  auto unknown = daemon.call("POST", "/api/shared-filters-import", {{"router_id", "rtr-none"}, {"filter", "X"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body["error"], "router not found");
  // The refused import left no stored filter behind.
  EXPECT_EQ(daemon.call("GET", "/api/shared-filters/ODD").status, 404);
}

TEST_F(SharedFiltersDaemon, ASectionThatDoesNotDecodeSurvivesASave) {
  // The daemon is stopped first so that it can't write its own state over the edited file.
  daemon.stop();
  auto doc = Json::parse(daemon.state_text());
  // Valid JSON of the wrong shape: `terms` is a string where a list of terms belongs, so the file
  // parses but this section doesn't decode.
  doc["shared_filters"] = {{"F", {{"terms", "unreadable"}}}};
  write_file(daemon.dir().file("state.json"), doc.dump());
  daemon.start();
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Failed to parse persisted shared firewall filters"));
  // Any change that makes the daemon save its state will do; the router's name in the file,
  // checked below, shows that the save took place.
  daemon.create_router({{"name", "mx-two"}, {"host", "192.0.2.2"}, {"port", 22}});
  const auto saved = Json::parse(daemon.state_text());
  // The section is written back as it was read, although the API lists no filters.
  EXPECT_EQ(saved["shared_filters"], doc["shared_filters"]);
  EXPECT_THAT(saved.dump(), ::testing::HasSubstr("mx-two"));
  EXPECT_EQ(daemon.call("GET", "/api/shared-filters").body, Json::array());

  // A filter stored afterwards replaces it, and it survives a restart.
  ASSERT_EQ(daemon.call("PUT", "/api/shared-filters/F", {{"terms", {{{"name", "A"}, {"then", {"accept"}}}}}}).status, 200);
  // Reading the filter after a restart shows that it was saved in a form the daemon can decode.
  daemon.restart();
  auto after = daemon.call("GET", "/api/shared-filters/F");
  ASSERT_EQ(after.status, 200) << after.body.dump();
  EXPECT_EQ(after.body["terms"], (Json{{{"name", "A"}, {"then", {"accept"}}}}));
}

TEST_F(SharedFiltersDaemon, AnUnlistedAdminKeyChangesNothing) {
  onboard_with_filter();
  ASSERT_EQ(daemon.call("PUT", "/api/shared-filters/F", filter_body()).status, 200);
  // Resets the count of connections, so that the zero at the end covers only what the admin key
  // tried.
  fake.clear_log();
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"PUT", "/api/shared-filters/OTHER"},
      {"DELETE", "/api/shared-filters/F?remove_from_routers=true"},
      {"POST", "/api/shared-filters/F/sync"},
      {"POST", "/api/shared-filters-import"},
  };
  for (const auto& [method, path] : changes) {
    // The same import-shaped body goes to every method except DELETE. The guard answers 403 in
    // each case, even where the body doesn't suit the route.
    auto a = daemon.call(method, path,
                         method == "DELETE" ? Json(nullptr) : Json{{"router_id", id}, {"filter", "PROTECT-RE"}},
                         As::admin_key);
    EXPECT_EQ(a.status, 403) << method << " " << path;
    EXPECT_EQ(a.body["error"], std::string(api::kRouterWriteRefused)) << method << " " << path;
  }
  // The key may still read, and the listing shows that F survived the DELETE and that OTHER was
  // not created.
  auto all = daemon.call("GET", "/api/shared-filters", nullptr, As::admin_key);
  ASSERT_EQ(all.status, 200);
  ASSERT_EQ(all.body.size(), 1u);
  EXPECT_EQ(all.body[0]["name"], "F");
  EXPECT_EQ(daemon.call("GET", "/api/shared-filters/F", nullptr, As::admin_key).status, 200);
  // Not even the DELETE that asked for removal from the routers got as far as connecting to one.
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
}  // namespace cvbgp::test

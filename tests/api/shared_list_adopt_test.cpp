// Shared lists made from what a router already has, against the fake router
// with a millisecond probe: the import of a prefix list, the firewall-terms
// view, and the conversion of a term's inline addresses, with its refusals,
// windows and the commits that fail or are not kept.
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/routers/router_routes.hpp"
#include "api/server.hpp"
#include "api/shared_objects/shared_list_adopt_routes.hpp"
#include "base/chrono_literals.hpp"
#include "support/loopback.hpp"
#include "support/stored_router_fixture.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

// Compared as an ordered array, so the sequence counts as well as the text: both list entries,
// then the term's reference to the list, then the deletes of the inline addresses. The list thus
// exists before the term names it. The two prefixes are the source addresses SetUp gives
// ALLOW-MGMT, and MGMT-NEW is the default name in convert(), so a change to either must be
// repeated here.
const Strings kConverted = {
    "set policy-options prefix-list MGMT-NEW 192.0.2.10/32",
    "set policy-options prefix-list MGMT-NEW 198.51.100.0/28",
    "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-prefix-list MGMT-NEW",
    "delete firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32",
    "delete firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28",
};

// Calls the route handlers directly with a hand-built request, while the stores belong to the real
// server and the router is the fake one. Tests can therefore check three things after one call:
// the JSON answer, what was stored, and which commands the router was sent.
class SharedListAdopt : public test::StoredRouterTest {
 public:
  SharedListAdopt() : StoredRouterTest(test::CaseLoopback(test::LoopbackNet::kApiSharedListAdopt).address(1)) {}

  void SetUp() override {
    StoredRouterTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // attach_all targets onboarded routers, so this flag is what makes rtr-1 count there.
    admin.server().stores().routers.update("rtr-1", [](store::Router& r) { r.is_onboarded = true; });
    fake.load_configuration({
        "set system host-name mx",
        "set policy-options prefix-list MGMT 198.51.100.0/24",
        "set policy-options prefix-list MGMT 192.0.2.10/32",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT then accept",
        "set firewall family inet filter PROTECT-RE term EXCEPTED from source-address 10.0.0.0/8",
        "set firewall family inet filter PROTECT-RE term EXCEPTED from source-address 10.1.0.0/16 except",
        "set firewall family inet filter PROTECT-RE term TO-WEB from destination-address 203.0.113.0/24",
        "set firewall family inet filter PROTECT-RE term SSH from destination-port ssh",
    });
    // Drops whatever the setup logged, so that indexes from sent_at() and the connection count
    // start with the test's own calls.
    fake.clear_log();
  }

  SharedListAdoptRoutes& routes() { return *admin.server().areas().shared_list_adopt; }
  SharedListStore& store() { return admin.server().stores().shared_lists; }

  static http::Request body_of(const base::Json& body) {
    http::Request req;
    req.set_body(body.dump());
    return req;
  }
  // Uses EXPECT because the fatal ASSERT macros need a function returning void. On a wrong status
  // the body is printed, which usually names the cause.
  base::Json import(const base::Json& body, http::Status want) {
    auto r = routes().import_list(body_of(body));
    EXPECT_EQ(r.status, want) << r.body;
    return base::Json::parse(r.body);
  }
  // Takes the body by value because missing keys are filled in. A body of {"term": "SSH"} keeps
  // SSH and gains rtr-1, PROTECT-RE and MGMT-NEW, so a test names only what differs from a
  // conversion that works.
  base::Json convert(base::Json body, http::Status want) {
    const base::Json defaults = {
        {"router_id", "rtr-1"}, {"filter", "PROTECT-RE"}, {"term", "ALLOW-MGMT"}, {"name", "MGMT-NEW"}};
    for (const auto& [k, v] : defaults.items())
      if (!body.contains(k)) body[k] = v;
    auto r = routes().convert_term(body_of(body));
    EXPECT_EQ(r.status, want) << r.body;
    return base::Json::parse(r.body);
  }
  // Index of the first logged command equal to the whole text, or -1 if there is none. Two results
  // can be compared to prove order. The match is exact down to the trailing newline, so a check
  // for -1 means something only if the text is spelled just as it would be sent.
  long sent_at(const std::string& text) {
    auto all = fake.commands();
    auto it = std::ranges::find(all, text);
    return it == all.end() ? -1 : static_cast<long>(it - all.begin());
  }
};

TEST_F(SharedListAdopt, AnImportTakesTheRoutersEntriesAndTargetsOnlyTheSourceRouter) {
  auto a = import({{"router_id", "rtr-1"}, {"list", "MGMT"}, {"description", "management"}}, http::Status::ok);
  EXPECT_EQ(a["status"], "imported");
  EXPECT_EQ(a["note"], "background sync will push the list to the other attached routers shortly");
  const auto& l = a["list"];
  EXPECT_EQ(l["name"], "MGMT");
  EXPECT_EQ(l["description"], "management");
  EXPECT_EQ(l["prefixes"], (base::Json{"192.0.2.10/32", "198.51.100.0/24"}));
  EXPECT_EQ(l["router_ids"], (base::Json{"rtr-1"}));
  EXPECT_EQ(l["source"], "imported from mx:MGMT");
  ASSERT_EQ(l["targets"].size(), 1u);
  // Synced without a push: the entries were read from this router under this same name, so it
  // already holds the list.
  EXPECT_EQ(l["targets"][0]["status"]["status"], "synced");

  // The edit's push waits in the background queue.
  const auto pending = admin.server().stores().shared_sync.view()["pending"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["name"], "MGMT");
  EXPECT_EQ(pending[0]["trigger"], "edit");
  EXPECT_EQ(sent_at("configure\ncommit\nexit"), -1) << "an import changes no router";

  auto renamed = import({{"router_id", "rtr-1"}, {"list", "MGMT"}, {"name", "MGMT-ALLOW"}}, http::Status::ok);
  // The router has MGMT but no MGMT-ALLOW, so under the new name it still waits for a push,
  // although the entries are the same.
  EXPECT_EQ(renamed["list"]["targets"][0]["status"]["status"], "pending");
  EXPECT_EQ(renamed["list"]["source"], "imported from mx:MGMT");
}

TEST_F(SharedListAdopt, AnImportsTargetsComeFromAttachAllOrTheGivenRouters) {
  auto all = import({{"router_id", "rtr-1"}, {"list", "MGMT"}, {"attach_all", true}}, http::Status::ok);
  // Null stands for every onboarded router, unlike an array, which names them.
  EXPECT_TRUE(all["list"]["router_ids"].is_null());
  EXPECT_EQ(all["list"]["targets"].size(), 1u) << "every onboarded router";

  auto other = import({{"router_id", "rtr-1"}, {"list", "MGMT"}, {"name", "OTHER"}, {"router_ids", {"rtr-9"}}},
                      http::Status::ok);
  EXPECT_EQ(other["list"]["router_ids"], (base::Json{"rtr-9"}));
  EXPECT_EQ(other["list"]["targets"], base::Json::array()) << "rtr-9 names no router; rtr-1 is no target";
  const auto stored = store().get("OTHER");
  ASSERT_TRUE(stored);
  // The source router gets a status entry even when it is not among the targets. It is pending
  // because the router holds MGMT, not OTHER.
  EXPECT_EQ(stored->router_status.at("rtr-1").status, "pending");
}

TEST_F(SharedListAdopt, ATakenNameNeedsOverwriteWhichReplacesTheListWhole) {
  auto first = import({{"router_id", "rtr-1"}, {"list", "MGMT"}}, http::Status::ok);
  // Plants a second status beside the one for rtr-1. After the overwrite a count of 1 shows the
  // record was rebuilt; a merge would leave 2.
  store().set_router_status("MGMT", "rtr-7", {.status = "error", .detail = "old"});
  auto taken = import({{"router_id", "rtr-1"}, {"list", "MGMT"}}, http::Status::conflict);
  EXPECT_EQ(taken["error"], "shared list MGMT already exists (pass overwrite=true to replace)");
  auto replaced = import({{"router_id", "rtr-1"}, {"list", "MGMT"}, {"overwrite", true}}, http::Status::ok);
  EXPECT_NE(replaced["list"]["created_at"], first["list"]["created_at"]);
  EXPECT_EQ(store().get("MGMT")->router_status.size(), 1u) << "the old statuses are gone";
}

TEST_F(SharedListAdopt, AnImportIsRefusedForBadInputBeforeOrAfterReadingTheRouter) {
  struct Case {
    base::Json body;
    http::Status status;
    std::string error;  // a part of it
    // Tells refusals made from the request or the store alone from those that need the router's
    // configuration. Only the list NOPE has to be looked up there.
    bool connects;
  };
  // A good name does not excuse a bad list: the entry named SAFE is still refused for its list
  // value. The AS-1 entry expects an empty text, which every message contains, so it checks only
  // the status and that no connection was made.
  for (const auto& c : std::vector<Case>{
           {{{"list", "MGMT"}}, http::Status::bad_request, "router_id", false},
           {{{"router_id", "rtr-1"}}, http::Status::bad_request, "list", false},
           {{{"router_id", "rtr-1"}, {"list", "X | save y.txt"}, {"name", "SAFE"}}, http::Status::bad_request, "prefix-list",
            false},
           {{{"router_id", "rtr-1"}, {"list", "MGMT"}, {"name", "AS-1"}}, http::Status::bad_request, "", false},
           {{{"router_id", "rtr-9"}, {"list", "MGMT"}}, http::Status::bad_request, "router not found", false},
           {{{"router_id", "rtr-1"}, {"list", "NOPE"}}, http::Status::bad_request,
            "prefix-list NOPE is empty or does not exist on mx", true},
       }) {
    // The connection count must cover this case alone, or an earlier read would hide a missing or
    // extra one.
    fake.clear_log();
    auto a = import(c.body, c.status);
    EXPECT_THAT(a["error"].get<std::string>(), ::testing::HasSubstr(c.error)) << c.body.dump();
    EXPECT_EQ(fake.connections() > 0, c.connects) << c.body.dump();
  }
  EXPECT_TRUE(store().list().empty());
}

TEST_F(SharedListAdopt, TheTermsViewListsAddressTermsOnly) {
  auto r = routes().firewall_terms("rtr-1");
  ASSERT_EQ(r.status, http::Status::ok) << r.body;
  const auto terms = base::Json::parse(r.body);
  Strings names;
  for (const auto& t : terms) names.push_back(t["term"].get<std::string>());
  // SSH is left out because it matches only on a port.
  EXPECT_EQ(names, (Strings{"ALLOW-MGMT", "EXCEPTED", "TO-WEB"}));
  EXPECT_EQ(terms[0]["family"], "inet");
  EXPECT_EQ(terms[0]["filter"], "PROTECT-RE");
  EXPECT_EQ(terms[0]["addresses"]["source-address"], (base::Json{"192.0.2.10/32", "198.51.100.0/28"}));

  // Loading replaces the whole configuration, so the earlier address terms are gone and the view
  // has to answer with an empty array.
  fake.load_configuration({"set firewall family inet filter PORTS term SSH from destination-port ssh",
                           "set firewall family inet filter PORTS term SSH from protocol tcp"});
  auto none = routes().firewall_terms("rtr-1");
  ASSERT_EQ(none.status, http::Status::ok);
  EXPECT_EQ(base::Json::parse(none.body), base::Json::array());
  EXPECT_EQ(routes().firewall_terms("rtr-9").status, http::Status::bad_request);
}

TEST_F(SharedListAdopt, ADryRunPreviewsTheCommandsAndStoresNothingEvenUnderATakenName) {
  auto a = convert({{"dry_run", true}}, http::Status::ok);
  EXPECT_EQ(a["status"], "previewed");
  EXPECT_EQ(a["commands"], base::Json(kConverted));
  EXPECT_EQ(a["prefixes"], (base::Json{"192.0.2.10/32", "198.51.100.0/28"}));
  EXPECT_FALSE(store().get("MGMT-NEW"));
  EXPECT_EQ(sent_at("configure\ncommit confirmed 5\nexit\n"), -1);

  // Takes the name first. A preview still succeeds under it, while the real conversion is a
  // conflict, found before the router is contacted.
  SharedList taken{.name = "MGMT-NEW", .prefixes = {"192.0.2.0/24"}, .source = "manual"};
  store().put(taken);
  EXPECT_EQ(convert({{"dry_run", true}}, http::Status::ok)["status"], "previewed");
  fake.clear_log();
  auto real = convert(base::Json::object(), http::Status::conflict);
  EXPECT_EQ(real["error"], "shared list MGMT-NEW already exists — import/convert needs a fresh name");
  EXPECT_EQ(fake.connections(), 0);
}

TEST_F(SharedListAdopt, TermsThatCannotBeConvertedAreRefused) {
  struct Case {
    base::Json body;
    http::Status status;
    std::string error;
  };
  // Each body changes one key of the working defaults. A term that has addresses but none in the
  // chosen field is a bad request; a term the address view would not list, or one sought under
  // another family, is not found. TO-WEB fails because the field defaults to source-address.
  for (const auto& c : std::vector<Case>{
           {{{"term", "EXCEPTED"}}, http::Status::bad_request,
            "term PROTECT-RE/EXCEPTED has `except` entries on source-address — not safe to auto-convert"},
           {{{"term", "TO-WEB"}}, http::Status::bad_request,
            "term PROTECT-RE/TO-WEB has no inline source-address entries to convert"},
           {{{"field", "port"}}, http::Status::bad_request,
            "term PROTECT-RE/ALLOW-MGMT has no inline port entries to convert"},
           {{{"term", "SSH"}}, http::Status::not_found,
            "term PROTECT-RE/SSH (family inet) not found or has no address content"},
           {{{"family", "inet6"}}, http::Status::not_found,
            "term PROTECT-RE/ALLOW-MGMT (family inet6) not found or has no address content"},
       }) {
    auto a = convert(c.body, c.status);
    EXPECT_EQ(a["error"], c.error) << c.body.dump();
  }
  fake.clear_log();
  // The window is checked before the router is contacted, hence no connections below.
  auto huge = convert({{"minutes", 70000}}, http::Status::bad_request);
  EXPECT_THAT(huge["error"].get<std::string>(), ::testing::HasSubstr("invalid minutes"));
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_TRUE(convert({{"name", "AS-5"}}, http::Status::bad_request)["error"].is_string());
  EXPECT_TRUE(store().list().empty());
}

TEST_F(SharedListAdopt, AConversionIsOneCommitKeptByTheProbeThenTheList) {
  // Pairs of minutes asked for and window sent: 0 becomes 5, and 240 passes through unchanged.
  for (const auto& [given, window] : std::vector<std::pair<int, int>>{{0, 5}, {240, 240}}) {
    // The previous pass rewrote the term, so its inline addresses must be put back.
    fake.load_configuration({
        "set system host-name mx",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 192.0.2.10/32",
        "set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-address 198.51.100.0/28",
    });
    fake.clear_log();
    // Without this the second pass would be refused as a conflict over the name.
    store().del("MGMT-NEW");
    auto a = convert({{"minutes", given}, {"description", "mgmt"}}, http::Status::ok);
    EXPECT_EQ(a["status"], "converted");
    EXPECT_EQ(a["commands"], base::Json(kConverted));
    EXPECT_EQ(a["note"], "term now references the prefix-list; the shared list is centrally managed from here on");
    const auto confirmed = sent_at(fmt::format("configure\ncommit confirmed {}\nexit\n", window));
    ASSERT_GE(confirmed, 0) << ::testing::PrintToString(fake.commands());
    // The plain commit is what keeps the change; it must follow the confirmed one, whose timer
    // would otherwise roll the rewrite back.
    EXPECT_GT(sent_at("configure\ncommit\nexit"), confirmed);
    EXPECT_FALSE(fake.confirm_pending());
    EXPECT_THAT(fake.committed(),
                ::testing::Contains("set firewall family inet filter PROTECT-RE term ALLOW-MGMT from source-prefix-list "
                                    "MGMT-NEW"));

    const auto& l = a["list"];
    EXPECT_EQ(l["source"], "converted from mx firewall PROTECT-RE/ALLOW-MGMT (source-address)");
    EXPECT_EQ(l["prefixes"], (base::Json{"192.0.2.10/32", "198.51.100.0/28"}));
    EXPECT_EQ(l["router_ids"], (base::Json{"rtr-1"}));
    EXPECT_EQ(l["description"], "mgmt");
    // The conversion itself put the list on the router under this name, so no push is outstanding.
    EXPECT_EQ(l["targets"][0]["status"]["status"], "synced");
  }
}

TEST_F(SharedListAdopt, AConversionNotKeptCreatesNoList) {
  // The commit fails on the router itself: its message comes back as output, with the commands
  // tried, and no confirming commit may follow.
  fake.reject_commits("error: filter PROTECT-RE: statement not valid");
  auto refused = convert(base::Json::object(), http::Status::bad_gateway);
  EXPECT_THAT(refused["output"].get<std::string>(), ::testing::HasSubstr("statement not valid"));
  EXPECT_EQ(refused["commands"], base::Json(kConverted));
  EXPECT_TRUE(refused["error"].is_string());
  EXPECT_EQ(sent_at("configure\ncommit\nexit"), -1);
  EXPECT_FALSE(store().get("MGMT-NEW"));

  fake.accept_commits();
  confirm_fast();  // the probe gives up within seconds on the silent router
  // Here the commit is applied, but the router then stops answering, so the probe cannot succeed
  // and the confirming commit is withheld.
  fake.go_silent_after_next_commit_confirmed();
  auto silent = convert(base::Json::object(), http::Status::bad_gateway);
  EXPECT_THAT(silent["error"].get<std::string>(),
              ::testing::StartsWith("rewrite applied but not confirmed: "));
  EXPECT_THAT(silent["error"].get<std::string>(), ::testing::HasSubstr("(will auto-rollback; shared list not created)"));
  // The rollback timer is still running. Storing the list now would record a conversion the router
  // is about to undo, so it must stay absent.
  EXPECT_TRUE(fake.confirm_pending());
  EXPECT_FALSE(store().get("MGMT-NEW"));
}

}  // namespace
}  // namespace cvbgp::api

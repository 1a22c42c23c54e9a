// Shared prefix lists without routers: the name and prefix rules, the
// commands of a comparison, the store with its state-file section, and the
// create-or-replace handler's effect on statuses, schedule and targets.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/server.hpp"
#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_list_rules.hpp"
#include "api/shared_objects/shared_list_store.hpp"
#include "support/file_text.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

using Strings = std::vector<std::string>;

TEST(SharedListRules, NamesAreCheckedInOrder) {
  // One name and the exact message it must give. The table holds both sides of the length limit:
  // one letter plus 62 makes 63 and passes, plus 63 makes 64 and fails. Reserved names are
  // compared without regard to case and reported in capitals, as "Bogon-List" shows.
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"ALLOW-MGMT", ""},
      {"scrub_targets-2", ""},
      {"a" + std::string(62, 'b'), ""},
      {"a" + std::string(63, 'b'), "list name too long (max 63)"},
      {"corv", "CORV is a managed convention list — edit it per-router via the BGP intent, not as a shared list"},
      {"corv6", "CORV6 is a managed convention list — edit it per-router via the BGP intent, not as a shared list"},
      {"Bogon-List",
       "BOGON-LIST is a managed convention list — edit it per-router via the BGP intent, not as a shared list"},
      {"as-64500-import", "AS-* lists are per-peer import mirrors owned by the BGP intent engine"},
      {"9lives", R"(list name must match [A-Za-z][A-Za-z0-9_-]* (got "9lives"))"},
      {"mgmt.v4", R"(list name must match [A-Za-z][A-Za-z0-9_-]* (got "mgmt.v4"))"},
      {"", R"(list name must match [A-Za-z][A-Za-z0-9_-]* (got ""))"},
      // The pattern goes first: a long name with a dot is a pattern failure.
      {std::string(70, 'a') + ".", "list name must match [A-Za-z][A-Za-z0-9_-]* (got \"" + std::string(70, 'a') + ".\")"},
  };
  for (const auto& c : cases) {
    auto r = validate_shared_list_name(c.name);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Different spellings of a prefix have to end in one text, because lists are compared as text
// later. Blanks around it go, a bare address becomes /32 or /128, host bits are cleared, IPv6 is
// written in lower case and shortened, and an IPv4-mapped address becomes plain IPv4.
TEST(SharedListRules, PrefixesTakeOneForm) {
  struct Case {
    std::string text;
    std::string want;  // the canonical text, or the error
    bool ok = true;
  };
  // The message depends on the slash: text with one is reported as a bad prefix, text without one
  // as a bad IP. A zone such as %eth0 is refused, and a text of blanks alone is empty after
  // trimming.
  const std::vector<Case> cases = {
      {" 198.51.100.7 ", "198.51.100.7/32"},
      {"2001:DB8::1", "2001:db8::1/128"},
      {"192.0.2.77/24", "192.0.2.0/24"},
      {"2001:DB8:0:0::/32", "2001:db8::/32"},
      {"::ffff:192.0.2.1", "192.0.2.1/32"},
      {"10.0.0.0/33", R"(invalid prefix "10.0.0.0/33")", false},
      {"fe80::1%eth0", R"(invalid IP "fe80::1%eth0")", false},
      {"192.0.2.300", R"(invalid IP "192.0.2.300")", false},
      {"   ", "empty prefix", false},
  };
  for (const auto& c : cases) {
    auto r = canonical_prefix(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
}

TEST(SharedListRules, NormalizedListsAreUniqueAndSortedByBytes) {
  auto example = normalize_prefixes({" 198.51.100.7 ", "2001:DB8::1", "192.0.2.77/24", "192.0.2.0/24"});
  ASSERT_TRUE(example);
  EXPECT_EQ(*example, (Strings{"192.0.2.0/24", "198.51.100.7/32", "2001:db8::1/128"}));

  // The order is that of the characters, not of the numbers: "10." comes before "192", then
  // "2001", and "9.9" is last because '9' is greater than '1' and '2'. Do not expect IPv4 and IPv6
  // to be grouped.
  auto bytes = normalize_prefixes({"9.9.9.0/24", "2001:db8::/32", "192.0.2.0/24", "10.0.0.0/8"});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Strings{"10.0.0.0/8", "192.0.2.0/24", "2001:db8::/32", "9.9.9.0/24"}));

  // The first bad entry decides the message, and the whole call fails. "nope" is not reported, and
  // the good first entry is not handed back.
  auto bad = normalize_prefixes({"192.0.2.0/24", "10.0.0.0/33", "nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(invalid prefix "10.0.0.0/33")");

  // An empty input is fine at this level; the edit handler is what insists on at least one prefix.
  auto none = normalize_prefixes({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SharedListRules, CommandsAddWhatIsMissingThenDeleteWhatIsExtra) {
  // The router side holds entries as the router wrote them, while the desired side is already in
  // canonical form. The function has to bridge that difference.
  struct Case {
    std::string what;
    Strings router;
    Strings desired;
    Strings commands;
    int added;
    int removed;
  };
  const std::vector<Case> cases = {
      {"the difference both ways",
       {"192.0.2.0/24", "198.51.100.0/24"},
       {"192.0.2.0/24", "203.0.113.0/24"},
       {"set policy-options prefix-list L 203.0.113.0/24", "delete policy-options prefix-list L 198.51.100.0/24"},
       1,
       1},
      {"no list on the router", {}, {"192.0.2.0/24", "2001:db8::/32"},
       {"set policy-options prefix-list L 192.0.2.0/24", "set policy-options prefix-list L 2001:db8::/32"}, 2, 0},
      {"an entry that is no prefix goes by its own text",
       {"192.0.2.0/24", "not-a-prefix"},
       {"192.0.2.0/24"},
       {"delete policy-options prefix-list L not-a-prefix"},
       0,
       1},
      {"an entry written with host bits is the same prefix", {"192.0.2.5/24"}, {"192.0.2.0/24"}, {}, 0, 0},
      {"identical", {"192.0.2.0/24"}, {"192.0.2.0/24"}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = shared_list_sync_commands("L", c.router, c.desired);
    EXPECT_EQ(got.commands, c.commands) << c.what;
    // The counts must agree with the commands: one added for each set line and one removed for
    // each delete line.
    EXPECT_EQ(got.added, c.added) << c.what;
    EXPECT_EQ(got.removed, c.removed) << c.what;
  }
}

// The update time is left unset on purpose, so a test can see put() fill it in.
SharedList stored_list(std::string name, Strings prefixes) {
  return SharedList{.name = std::move(name), .prefixes = std::move(prefixes), .source = "manual",
                    .created_at = base::now()};
}

TEST(SharedListStore, HandsOutCopiesAndKeepsStatusesOfListsOnly) {
  SharedListStore store;
  auto l = stored_list("B", {"192.0.2.0/24"});
  store.put(l);
  // put() writes the update time into the caller's list as well, which is why lists are passed as
  // named variables throughout.
  EXPECT_FALSE(base::is_zero(l.updated_at));
  // "A" is stored after "B" so that the listing further down can show that the order comes from
  // the name and not from insertion.
  auto second = stored_list("A", {"10.0.0.0/8"});
  store.put(second);

  auto copy = store.get("B");
  ASSERT_TRUE(copy);
  // Changing the copy must not reach the store. Callers have to put() a list back for an edit to
  // count.
  copy->prefixes.push_back("10.0.0.0/8");
  EXPECT_EQ(store.get("B")->prefixes, Strings{"192.0.2.0/24"});

  store.set_router_status("B", "r1", {.status = "error", .detail = "boom", .checked_at = base::now()});
  // A status for a list that does not exist is dropped without creating the list. A sync that ends
  // after its list was deleted can therefore not bring it back.
  store.set_router_status("gone", "r1", {.status = "synced"});
  EXPECT_EQ(store.get("B")->router_status.at("r1").detail, "boom");
  EXPECT_FALSE(store.get("gone"));

  const auto all = store.list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "A");
  EXPECT_EQ(all[1].name, "B");

  // The result tells whether something was removed, so the second call for the same name gives
  // false.
  EXPECT_TRUE(store.del("A"));
  EXPECT_FALSE(store.del("A"));
}

TEST(SharedListStore, SectionRoundTripsAndUndecodableTextIsKept) {
  SharedListStore store;
  EXPECT_EQ(store.export_section(), "");
  auto l = stored_list("MGMT", {"192.0.2.0/24"});
  // The ids are out of order on purpose: the round trip must keep them as given and not sort them.
  l.router_ids = {"r2", "r1"};
  // The removed count stays at zero here, which lets the check below see that zero counts are left
  // out of the text.
  l.router_status["r1"] = {.status = "drift", .detail = "1 to add, 0 to remove", .added = 1, .checked_at = base::now()};
  store.put(l);
  const auto text = store.export_section();
  const auto doc = base::Json::parse(text);
  EXPECT_FALSE(doc["MGMT"].contains("description"));  // empty texts, lists and zero counts are left out
  EXPECT_FALSE(doc["MGMT"]["router_status"]["r1"].contains("removed"));

  SharedListStore loaded;
  EXPECT_EQ(loaded.load(text), 1u);
  // Compares the whole records, so times, statuses and the order of router ids must all survive
  // being written and read, and the omitted fields must come back as their defaults.
  EXPECT_EQ(loaded.get("MGMT"), store.get("MGMT"));

  // A member's name wins over the record's own, and null members are skipped.
  SharedListStore renamed;
  // The count is 1 because the null member "Z" is neither stored nor counted as a failure.
  EXPECT_EQ(renamed.load(R"({"X":{"name":"Y","prefixes":["10.0.0.0/8"]},"Z":null})"), 1u);
  EXPECT_TRUE(renamed.get("X"));

  // Three ways to fail: valid JSON that is not an object, a member with a field of the wrong type,
  // and text that is cut off. Each loads nothing and sets the failure mark.
  for (const std::string bad : {"[]", R"({"X":{"prefixes":"10.0.0.0/8"}})", "{"}) {
    SharedListStore broken;
    EXPECT_EQ(broken.load(bad), 0u) << bad;
    EXPECT_TRUE(broken.load_failed()) << bad;
    EXPECT_EQ(broken.export_section(), "") << bad;
    // The first put() after a failed load clears the mark, because from then on the store holds
    // content of its own to save.
    auto fresh = stored_list("NEW", {"10.0.0.0/8"});
    broken.put(fresh);
    EXPECT_FALSE(broken.load_failed()) << bad;
  }
}

// Records what edits ask of the background worker.
class RecordingSchedule final : public SharedSyncSchedule {
 public:
  void schedule(std::string_view kind, std::string_view name) override {
    // Each call is kept as one line of text, such as "schedule list MGMT", so a test can compare
    // the full sequence and also notice calls it did not expect.
    calls.push_back(fmt::format("schedule {} {}", kind, name));
  }
  void unschedule(std::string_view kind, std::string_view name) override {
    calls.push_back(fmt::format("unschedule {} {}", kind, name));
  }
  Strings calls;
};

// Runs the edit handler inside a real server object, with the worker's schedule replaced by a
// recorder. Nothing is pushed to routers; the tests look at the store, the recorded calls and the
// answers.
class SharedListEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first edit, or that edit's call would not be recorded.
    routes().set_schedule(schedule);
    auto& routers = admin.server().stores().routers;
    routers.set({.id = "r1", .name = "mx-one", .is_onboarded = true});
    routers.set({.id = "r2", .name = "mx-two", .is_onboarded = true});
    // The one router that is not onboarded: a list without ids must skip it, while a list that
    // names it still has it as a target.
    routers.set({.id = "r3", .name = "mx-new", .is_onboarded = false});
  }

  SharedListRoutes& routes() { return *admin.server().areas().shared_lists; }
  SharedListStore& store() { return admin.server().stores().shared_lists; }

  // Calls the handler directly with the body as text, so decoding is tested but no connection is
  // involved.
  http::Response put(std::string_view name, const base::Json& body) {
    http::Request req;
    req.set_body(body.dump());
    return routes().put_list(name, req);
  }
  static base::Json body_of(const http::Response& r) { return base::Json::parse(r.body); }

  // Declared before the server because the server keeps its state file there: members are built in
  // this order and destroyed in reverse, so the directory exists for as long as the server does.
  test::ScratchDir dir;
  test::RunningAdminServer admin{dir.path().string(), {.listen = false}};
  RecordingSchedule schedule;
};

TEST_F(SharedListEdits, ReorderedOrRepeatedPrefixesChangeNoStatusAndScheduleNothing) {
  auto first = put("MGMT", {{"prefixes", {"192.0.2.0/24", "198.51.100.7"}}, {"router_ids", {"r1", "r2"}}});
  ASSERT_EQ(first.status, http::Status::ok) << first.body;
  EXPECT_EQ(schedule.calls, Strings{"schedule list MGMT"});
  // Recorded by hand as if a sync had run, so that the later edits have a status they could
  // wrongly change.
  store().set_router_status("MGMT", "r1", {.status = "synced", .checked_at = base::now()});
  const auto before = *store().get("MGMT");
  // Cleared so that the next check sees only the calls of the second edit.
  schedule.calls.clear();

  auto same = put("MGMT", {{"description", "management"},
                           {"prefixes", {"198.51.100.7/32", "192.0.2.9/24", "192.0.2.0/24"}},
                           {"router_ids", {"r1", "r2"}}});
  ASSERT_EQ(same.status, http::Status::ok) << same.body;
  EXPECT_TRUE(schedule.calls.empty());
  const auto after = *store().get("MGMT");
  EXPECT_EQ(after.router_status, before.router_status);
  EXPECT_EQ(after.description, "management");
  // The update time moves with each accepted edit, even one that needs no push, so it cannot be
  // used to tell whether routers are out of date.
  EXPECT_GT(after.updated_at, before.updated_at);
  EXPECT_EQ(body_of(same)["description"], "management");
  // The edit was saved.
  EXPECT_NE(test::read_file(dir.path().string() + "/state.json").find("management"), std::string::npos);

  // Here the prefixes are unchanged but the router ids are in another order. Unlike the prefixes,
  // the ids are compared as given, so a push is scheduled; the status stays "synced" because the
  // content did not change.
  auto reordered = put("MGMT", {{"prefixes", {"192.0.2.0/24", "198.51.100.7"}}, {"router_ids", {"r2", "r1"}}});
  ASSERT_EQ(reordered.status, http::Status::ok);
  EXPECT_EQ(schedule.calls, Strings{"schedule list MGMT"});
  EXPECT_EQ(store().get("MGMT")->router_status.at("r1").status, "synced");
}

TEST_F(SharedListEdits, APrefixEditTurnsOnlySyncedRoutersPending) {
  ASSERT_EQ(put("MGMT", {{"prefixes", {"192.0.2.0/24"}}}).status, http::Status::ok);
  // One router for each kind of status, to show which of them an edit touches. The store takes a
  // status for r3 although it is not onboarded.
  store().set_router_status("MGMT", "r1", {.status = "synced", .checked_at = base::now()});
  store().set_router_status("MGMT", "r2", {.status = "error", .detail = "unreachable", .checked_at = base::now()});
  store().set_router_status("MGMT", "r3", {.status = "drift", .detail = "1 to add, 0 to remove", .added = 1});
  schedule.calls.clear();

  auto edited = put("MGMT", {{"prefixes", {"192.0.2.0/24", "203.0.113.0/24"}}});
  ASSERT_EQ(edited.status, http::Status::ok);
  EXPECT_EQ(schedule.calls, Strings{"schedule list MGMT"});
  const auto l = *store().get("MGMT");
  // "synced" was a statement about the old content and no longer holds. "error" and "drift"
  // already say that the router needs attention, and their details would be lost if they were
  // overwritten.
  EXPECT_EQ(l.router_status.at("r1").status, "pending");
  EXPECT_EQ(l.router_status.at("r1").detail, "list edited since last sync");
  EXPECT_EQ(l.router_status.at("r2").status, "error");
  EXPECT_EQ(l.router_status.at("r2").detail, "unreachable");
  EXPECT_EQ(l.router_status.at("r3").status, "drift");
}

TEST_F(SharedListEdits, RefusalsStoreNothing) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // The bodies are raw text so that a missing key can be tested next to an empty list; both give
  // the same message. Errors from the name and prefix rules reach the caller word for word.
  const std::vector<Case> cases = {
      {"corv", R"({"prefixes":["192.0.2.0/24"]})",
       "CORV is a managed convention list — edit it per-router via the BGP intent, not as a shared list"},
      {"L", R"({"prefixes":[]})", "at least one prefix required"},
      {"L", R"({})", "at least one prefix required"},
      {"L", R"({"prefixes":["10.0.0.0/33"]})", R"(invalid prefix "10.0.0.0/33")"},
      {"L", R"({"prefixes":["fe80::1%eth0"]})", R"(invalid IP "fe80::1%eth0")"},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.set_body(c.body);
    auto r = routes().put_list(c.name, req);
    EXPECT_EQ(r.status, http::Status::bad_request) << c.body;
    EXPECT_EQ(body_of(r)["error"], c.error) << c.body;
  }
  http::Request array;
  // Valid JSON that is not an object is refused too, before a list could be built from it.
  array.set_body("[]");
  EXPECT_EQ(routes().put_list("L", array).status, http::Status::bad_request);
  // Checked once at the end for all the refusals above: none may have stored a list or asked for a
  // push, not even one whose name was good.
  EXPECT_TRUE(store().list().empty());
  EXPECT_TRUE(schedule.calls.empty());
}

TEST_F(SharedListEdits, TargetsFollowTheInventory) {
  ASSERT_EQ(put("ALL", {{"prefixes", {"192.0.2.0/24"}}}).status, http::Status::ok);
  ASSERT_EQ(put("SOME", {{"prefixes", {"192.0.2.0/24"}}, {"router_ids", {"r3", "r2"}}}).status, http::Status::ok);
  // targets() is asked afresh on each call with the list as stored now. The ids are sorted here so
  // that the test does not depend on the order of the targets.
  auto ids = [&](std::string_view name) {
    Strings out;
    for (const auto& r : routes().targets(*store().get(name))) out.push_back(r->id);
    std::ranges::sort(out);
    return out;
  };
  // A list without ids takes the onboarded routers, so r3 is missing from ALL. A list with ids
  // takes the named ones whether onboarded or not, which is how a sync can report "router not
  // onboarded" for them.
  EXPECT_EQ(ids("ALL"), (Strings{"r1", "r2"}));
  EXPECT_EQ(ids("SOME"), (Strings{"r2", "r3"}));

  // Neither list is edited here. Removing r2 takes it out of both, and onboarding r3 brings it
  // into ALL.
  admin.server().stores().routers.remove("r2");
  admin.server().stores().routers.update("r3", [](store::Router& r) { r.is_onboarded = true; });
  EXPECT_EQ(ids("ALL"), (Strings{"r1", "r3"}));
  EXPECT_EQ(ids("SOME"), (Strings{"r3"}));

  store().set_router_status("SOME", "r3", {.status = "synced", .checked_at = base::now()});
  const auto view = routes().view(*store().get("SOME"));
  // The view leaves out r2, which is no longer in the inventory, although the stored ids still
  // name it.
  ASSERT_EQ(view["targets"].size(), 1u);
  EXPECT_EQ(view["targets"][0]["router_name"], "mx-new");
  EXPECT_EQ(view["targets"][0]["onboarded"], true);
  EXPECT_EQ(view["targets"][0]["status"]["status"], "synced");
  EXPECT_EQ(view["router_ids"], (base::Json{"r3", "r2"}));  // stored as given
  // The statuses appear inside the targets, next to the router's name, so the stored map is not
  // repeated.
  EXPECT_FALSE(view.contains("router_status"));
  EXPECT_TRUE(routes().view(*store().get("ALL"))["router_ids"].is_null());
}

}  // namespace
}  // namespace cvbgp::api

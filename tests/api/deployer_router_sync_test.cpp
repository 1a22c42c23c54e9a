// The site's router report merged into the inventory: what a new router gets,
// what a known one keeps and takes, how ids count entries, and the request's
// binding.
#include "api/deployer/deployer_router_sync.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/deployer/deployer_router_summary.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {
namespace {

// Differs from kEarlier so that updated_at shows whether a sync touched a router. It also goes
// into the ids of new routers, so a fixed value makes them predictable.
const base::Time kNow = base::Time(std::chrono::seconds(1'800'000'000));
const base::Time kEarlier = base::Time(std::chrono::seconds(1'700'000'000));

// The part that ids made by one sync at kNow have in common. The tests append the entry's index in
// the report, counted from zero.
std::string id_prefix() { return "rtr-" + std::to_string(base::unix_nanos(kNow)) + "-"; }

// A router the inventory already holds at 192.0.2.1.
store::Router known_router() {
  store::Router r;
  r.id = "rtr-1";
  r.name = "mx-pop1";
  r.host = "192.0.2.1";
  r.port = 830;
  r.platform = "junos";
  r.model = "mx204";
  r.serial = "S1";
  // Role and location are empty so that a report can fill them. FilledFieldsAreNotOverwritten sets
  // both first to show the opposite case.
  r.role = "";
  r.location = "";
  r.key_path = "/keys/router-rtr-1.key";
  r.created_at = kEarlier;
  r.updated_at = kEarlier;
  return r;
}

TEST(DeployerRouterSync, KnownRouterTakesOnlyWhatTheSiteMayChange) {
  struct Case {
    const char* what;
    DeployerRouterEntry entry;
    bool updated;
    store::Router want;  // changed from known_router() as the case says
  };
  // Applies one change to a fresh copy of the known router. It leaves updated_at alone, because
  // the loop sets that for the cases that count as updated.
  auto with = [](auto change) {
    store::Router r = known_router();
    change(r);
    return r;
  };
  // Fields an entry does not name keep the defaults of DeployerRouterEntry. Those defaults must
  // not count as a change either: several rows give little more than a host and still expect the
  // stored router untouched.
  const std::vector<Case> cases = {
      {"the same values, nothing new", {.name = "mx-pop1", .host = "192.0.2.1", .platform = "junos", .model = "mx204"},
       false, known_router()},
      {"an empty platform keeps the stored one", {.host = "192.0.2.1", .platform = ""}, false, known_router()},
      {"another model replaces it", {.host = "192.0.2.1", .model = "mx10003"}, true,
       with([](store::Router& r) { r.model = "mx10003"; })},
      {"platform and serial likewise", {.host = "192.0.2.1", .platform = "juniper", .serial = "S2"}, true,
       with([](store::Router& r) { r.platform = "juniper"; r.serial = "S2"; })},
      {"a name never renames", {.name = "other-name", .host = "192.0.2.1"}, false, known_router()},
      {"the port never changes", {.host = "192.0.2.1", .port = 2222}, false, known_router()},
      {"role and location fill empty fields", {.host = "192.0.2.1", .role = "edge", .location = "AMS1"}, true,
       with([](store::Router& r) { r.role = "edge"; r.location = "AMS1"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    routers::RouterStore store;
    store.set(known_router());
    auto counts = sync_deployer_routers(store, {c.entry}, kNow);
    EXPECT_EQ(counts.created, 0);
    EXPECT_EQ(counts.updated, c.updated ? 1 : 0);
    EXPECT_EQ(counts.unchanged, c.updated ? 0 : 1);
    store::Router want = c.want;
    // A change moves updated_at to the time of the sync, while created_at stays at kEarlier. An
    // unchanged router keeps both times.
    if (c.updated) want.updated_at = kNow;
    ASSERT_EQ(store.list().size(), 1u);
    // Compares the router as a whole, so a sync that touched a field the case does not mention,
    // such as the port or key_path, fails here.
    EXPECT_EQ(*store.get("rtr-1"), want);
  }
}

TEST(DeployerRouterSync, FilledFieldsAreNotOverwritten) {
  routers::RouterStore store;
  auto r = known_router();
  r.role = "core";
  r.location = "FRA1";
  store.set(r);
  auto counts = sync_deployer_routers(store, {{.host = "192.0.2.1", .role = "edge", .location = "AMS1"}}, kNow);
  EXPECT_EQ(counts.unchanged, 1);
  // Equality with r also shows that updated_at did not move: a report that finds both fields
  // already filled writes no new time.
  EXPECT_EQ(*store.get("rtr-1"), r);
}

TEST(DeployerRouterSync, NewRoutersGetDefaultsAndIdsCountEverySkippedEntry) {
  routers::RouterStore store;
  const std::vector<DeployerRouterEntry> entries = {
      {.name = "no host here"},                                   // 0: counted nowhere
      {.host = "192.0.2.10", .model = "mx204"},                   // 1: new
      {.host = "192.0.2.10", .model = "mx304"},                   // 2: updates the router of entry 1
      {.name = "mx-b", .host = "rtr-b.example.net", .port = 2200, .platform = "vmx", .serial = "B1", .role = "edge",
       .location = "AMS1"},                                       // 3: new, everything given
  };
  auto counts = sync_deployer_routers(store, entries, kNow);
  // Entries 1 and 3 are created and entry 2 is an update, so the counters add up to three for four
  // entries; the one without a host is missing from them.
  EXPECT_EQ(counts.created, 2);
  // Entry 2 matches the router that entry 1 added in the same call, so each lookup has to see what
  // earlier entries of the report stored.
  EXPECT_EQ(counts.updated, 1);
  EXPECT_EQ(counts.unchanged, 0);
  ASSERT_EQ(store.list().size(), 2u);

  auto first = store.get(id_prefix() + "1");
  ASSERT_TRUE(first);
  store::Router want_first;
  want_first.id = id_prefix() + "1";
  want_first.name = "192.0.2.10";  // no name: the host
  want_first.host = "192.0.2.10";
  want_first.port = 22;
  want_first.platform = "juniper";
  want_first.model = "mx304";  // from the second entry
  want_first.role = "core";
  want_first.source = "deployer";
  want_first.ssh_user = "cv-bgp";
  want_first.created_at = kNow;
  // The router was created and then updated within one sync, so both times are the same.
  want_first.updated_at = kNow;
  EXPECT_EQ(*first, want_first);

  auto second = store.get(id_prefix() + "3");
  ASSERT_TRUE(second);
  // The given port, platform and role replace the defaults 22, "juniper" and "core" seen in the
  // first router. The model was not reported and appears as an empty string, not as a missing key.
  EXPECT_EQ(deployer_router_summary(*second), (base::Json{{"id", id_prefix() + "3"},
                                                          {"name", "mx-b"},
                                                          {"host", "rtr-b.example.net"},
                                                          {"port", 2200},
                                                          {"platform", "vmx"},
                                                          {"model", ""},
                                                          {"serial", "B1"},
                                                          {"role", "edge"},
                                                          {"location", "AMS1"},
                                                          {"onboarded", false}}));
}

// The number at the end of an id is the entry's position, not a count of routers created. In the
// first report the third entry is the only new router, yet its id ends in 2; in the second it is
// the second new one and ends in 2 as well.
TEST(DeployerRouterSync, TheThirdEntryEndsInTwoWhateverCameBefore) {
  const std::vector<std::vector<DeployerRouterEntry>> reports = {
      {{.name = "no host"}, {.host = "192.0.2.1"}, {.host = "192.0.2.77"}},     // skipped, known, new
      {{.host = "192.0.2.76"}, {.host = "192.0.2.76"}, {.host = "192.0.2.77"}},  // new, same, new
  };
  for (const auto& report : reports) {
    routers::RouterStore s;
    s.set(known_router());
    sync_deployer_routers(s, report, kNow);
    auto third = s.get(id_prefix() + "2");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->host, "192.0.2.77");
  }
}

TEST(DeployerRouterSync, HostsMatchExactly) {
  routers::RouterStore store;
  store.set(known_router());
  // Hosts are not trimmed before matching: the trailing space makes the first one differ from the
  // stored 192.0.2.1. Both entries are therefore new, and with the known router that makes three.
  auto counts = sync_deployer_routers(store, {{.host = "192.0.2.1 "}, {.host = "RTR.example.net"}}, kNow);
  EXPECT_EQ(counts.created, 2);
  EXPECT_EQ(store.list().size(), 3u);
}

TEST(DeployerRouterSync, EmptyReportChangesNothing) {
  routers::RouterStore store;
  store.set(known_router());
  auto counts = sync_deployer_routers(store, {}, kNow);
  EXPECT_EQ(counts.created + counts.updated + counts.unchanged, 0);
  EXPECT_EQ(*store.get("rtr-1"), known_router());
}

// A body passes two stages, binding to the request and then the checks on each entry, and a row
// may fail in either. A missing list and a null one give the same error, while an empty list is
// accepted.
TEST(DeployerRouterSync, RequestBindingAndEntryChecks) {
  struct Case {
    const char* body;
    std::string error;  // empty: binds and passes the checks
  };
  const std::vector<Case> cases = {
      {R"({"routers": []})", ""},
      {R"({"routers": [{"name": "x"}, {"host": "192.0.2.1", "port": 22}]})", ""},
      {R"({})", "Key: 'routers' Error:Field validation for 'routers' failed on the 'required' tag"},
      {R"({"routers": null})", "Key: 'routers' Error:Field validation for 'routers' failed on the 'required' tag"},
      {R"({"routers": {}})", "field \"routers\": "},
      {R"({"routers": [{"host": "192.0.2.1", "port": "22"}]})", "field \"port\""},
      {R"({"routers": [{"host": "-oProxyCommand=x"}]})", "routers[0]: host must be an IP address or a DNS name"},
      {R"({"routers": [{"name": "skipped"}, {"host": "192.0.2.1", "port": 70000}]})", "routers[1]: port must be 1-65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    DeployerRouterSyncRequest req;
    auto bound = decode_json(base::Json::parse(c.body), req);
    // Runs only after a successful binding, since a failed one leaves no complete list to check
    // and its error must be the one reported.
    if (bound) bound = check_deployer_router_entries(req.routers);
    if (c.error.empty()) {
      EXPECT_TRUE(bound) << bound.error().message();
    } else {
      ASSERT_FALSE(bound);
      // Looks for a part of the message, because some rows give only its beginning or the name of
      // the field.
      EXPECT_NE(bound.error().message().find(c.error), std::string::npos) << bound.error().message();
    }
  }
}

// Fills the key, fingerprint, community and login fields before building the summary, so that any
// of them leaking in would show as an extra key.
TEST(DeployerRouterSummary, ShowsTenKeysAndNoCredentials) {
  store::Router r = known_router();
  r.public_key = "ssh-rsa AAAAB3Nza";
  r.host_key_fp = "SHA256:abc";
  r.snmp_community = "s3cret-community";
  r.ssh_user = "cv-bgp";
  r.is_onboarded = true;
  const auto j = deployer_router_summary(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compares names and order together. The expected order is not alphabetical, so it also fixes
  // the order in which the summary lists its keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "host", "port", "platform", "model", "serial", "role",
                                            "location", "onboarded"}));
  EXPECT_EQ(j["onboarded"], true);
  EXPECT_EQ(j["port"], 830);
}

}  // namespace
}  // namespace cvbgp::api

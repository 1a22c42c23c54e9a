// The field deployer's API through the running daemon, with a minted key:
// the session and its logout, the router inventory and the site's report
// into it, router keys and onboarding against the fake router, and the
// configuration archive.
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Names the key wherever the key itself must not appear: as the user of a pushed configuration and
// in the by, key and name fields of log lines.
constexpr const char* kKeyName = "field-laptop-ams";
constexpr const char* kFakeHostname = "mx-fra1";  // what the fake router's "show version" reports

// Two ways in: daemon.call speaks for the operator unless told otherwise, while raw and call go to
// /api/deployer with the minted key. Tests prepare and cross-check through the first and exercise
// the second. Each test has its own daemon and key, so destroying the key in one doesn't touch the
// others.
class DeployerApi : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    auto minted = daemon.call("POST", "/api/deployer-keys", {{"name", kKeyName}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // key.
    ASSERT_EQ(minted.status, 201) << minted.body.dump();
    key = minted.body["key"];
    key_id = minted.body["id"];
    expires_at = minted.body["expires_at"];
  }

  // Status 0 means that no answer came. When the text isn't JSON, as with the empty 204 answer,
  // body is a discarded value and only text is of use.
  struct Answer {
    int status = 0;
    Json body;
    std::string text;
  };

  // A request with the deployer key; `body` goes as it stands.
  Answer raw(std::string_view method, const std::string& path, std::string body = "",
             const std::string& with_key = "") {
    // A new connection for each request. The timeout has to cover the slowest route, such as
    // onboarding, which waits for a router.
    HttpConnection c(daemon.port(), std::chrono::seconds(60));
    EXPECT_TRUE(c.connected());
    std::vector<std::pair<std::string, std::string>> headers{
        {"Authorization", "Bearer " + (with_key.empty() ? key : with_key)}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto r = c.request(method, "/api/deployer" + path, headers, std::move(body));
    // ASSERT_TRUE can't be used in a function that returns a value, so the failure is recorded
    // here and the caller gets an Answer with status 0.
    EXPECT_TRUE(r) << method << " " << path;
    if (!r) return {};
    return Answer{r->status, Json::parse(r->body, nullptr, false), r->body};
  }
  Answer call(std::string_view method, const std::string& path, const Json& body = nullptr) {
    // Null means no body at all, not the text "null". The keygen test relies on this to send a
    // request without a body.
    return raw(method, path, body.is_null() ? std::string() : body.dump());
  }

  // The state file's inode and change time: a save renames a new file onto it.
  std::pair<std::uintmax_t, std::int64_t> state_identity() const {
    struct stat st {};
    ::stat(daemon.dir().file("state.json").c_str(), &st);
    // The inode changes when a new file is renamed into place; the change time, in nanoseconds,
    // also tells if an inode number was used again. A missing file leaves st zeroed and gives {0,
    // 0}.
    return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  }

  // The fields of the first JSON log line with message `msg`; null when none.
  Json log_line(const std::string& msg) const {
    std::istringstream in(daemon.log());
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line, nullptr, false);
      // The object check has to come first, because value() throws on anything else, including the
      // discarded result of a line that isn't JSON.
      if (j.is_object() && j.value("message", "") == msg) return j;
    }
    return nullptr;
  }

  // Looks the router up in the deployer's own list, and gives null when no entry has this host.
  // The loop runs over a member of a temporary Answer, which lives until the loop ends.
  Json router_by_host(const std::string& host) {
    for (const auto& r : call("GET", "/routers").body)
      if (r["host"] == host) return r;
    return nullptr;
  }

  RouterDaemon daemon;
  // key is the secret sent as the bearer token. key_id is its public handle, which the session and
  // the logout line may show.
  std::string key, key_id, expires_at;
};

TEST_F(DeployerApi, SessionShowsTheKeyAndLogoutDestroysIt) {
  // The version is taken from /health, so the expected session needs no fixed version text.
  auto health = daemon.call("GET", "/health");
  auto session = call("GET", "/session");
  ASSERT_EQ(session.status, 200) << session.text;
  EXPECT_EQ(session.body, (Json{{"server", {{"asn", 65550}, {"version", health.body["version"]}}},
                                {"name", kKeyName},
                                {"key_id", key_id},
                                {"expires_at", expires_at}}));
  EXPECT_THAT(session.text, ::testing::Not(::testing::HasSubstr(key)));

  auto out = raw("DELETE", "/session");
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.text, "");
  auto again = call("GET", "/session");
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, (Json{{"error", "invalid or expired deployer key"}}));
  // Gone from the key list and from the saved state.
  EXPECT_EQ(daemon.call("GET", "/api/deployer-keys").body, Json::array());
  EXPECT_THAT(daemon.state_text(), ::testing::Not(::testing::HasSubstr(key_id)));

  const auto line = log_line("Deployer logged out — key destroyed");
  ASSERT_TRUE(line.is_object());
  std::vector<std::string> fields;
  for (const auto& [k, v] : line.items()) fields.push_back(k);
  // The whole set of fields is compared, so a field added to this line later, for instance one
  // with the secret, fails the test.
  EXPECT_THAT(fields, ::testing::UnorderedElementsAre("level", "time", "message", "id", "name"));
  EXPECT_EQ(line["id"], key_id);
  EXPECT_EQ(line["name"], kKeyName);
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr(key)));
}

TEST_F(DeployerApi, RouterSyncThroughTheApi) {
  // Taken before the empty report, which creates and updates nothing and so must not write the
  // state file. An empty list is a valid report; the table below shows that a missing or null one
  // is not.
  const auto before = state_identity();
  auto empty = call("PUT", "/routers/sync", {{"routers", Json::array()}});
  ASSERT_EQ(empty.status, 200) << empty.text;
  EXPECT_EQ(empty.body, (Json{{"created", 0}, {"updated", 0}, {"unchanged", 0}, {"routers", Json::array()}}));
  EXPECT_EQ(state_identity(), before) << "an empty report saved the state file";

  struct Bad {
    const char* body;
    // Empty where only the status is checked, as for the body that isn't JSON at all.
    const char* error;
  };
  for (const auto& c : std::vector<Bad>{
           {"{}", "Key: 'routers' Error:Field validation for 'routers' failed on the 'required' tag"},
           {R"({"routers": null})", "Key: 'routers' Error:Field validation for 'routers' failed on the 'required' tag"},
           {"not json", ""},
           {R"({"routers": [{"host": "192.0.2.9"}, {"host": "bad host;reboot"}]})",
            "routers[1]: host must be an IP address or a DNS name"},
       }) {
    SCOPED_TRACE(c.body);
    auto bad = raw("PUT", "/routers/sync", c.body);
    EXPECT_EQ(bad.status, 400) << bad.text;
    if (*c.error) {
      EXPECT_EQ(bad.body, (Json{{"error", c.error}}));
    }
  }
  // The last refused report had a valid router at index 0 and a bad host at index 1, so the whole
  // report must be checked before the first router is stored.
  EXPECT_EQ(call("GET", "/routers").body, Json::array()) << "a refused report stored a router";

  auto first = call("PUT", "/routers/sync",
                    {{"routers",
                      {{{"name", "no host"}},
                       {{"host", "192.0.2.20"}, {"model", "mx204"}},
                       {{"host", "192.0.2.20"}, {"model", "mx304"}, {"name", "ignored"}}}}});
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["created"], 1);
  EXPECT_EQ(first.body["updated"], 1);
  EXPECT_EQ(first.body["unchanged"], 0);
  ASSERT_EQ(first.body["routers"].size(), 1u);
  const auto made = first.body["routers"][0];
  EXPECT_THAT(made["id"].get<std::string>(), ::testing::EndsWith("-1"));
  // The name fell back to the host when the router was created, and the later "ignored" doesn't
  // replace it. Port, platform and role weren't reported either, so these are the defaults.
  EXPECT_EQ(made["name"], "192.0.2.20");
  EXPECT_EQ(made["port"], 22);
  EXPECT_EQ(made["model"], "mx304");
  EXPECT_EQ(made["platform"], "juniper");
  EXPECT_EQ(made["role"], "core");
  EXPECT_NE(state_identity(), before);

  // Stored for good, with its source, and known on the next report.
  daemon.restart();
  auto stored = daemon.call("GET", "/api/routers/" + made["id"].get<std::string>());
  ASSERT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body["source"], "deployer");
  EXPECT_EQ(stored.body["ssh_user"], "cv-bgp");
  auto second = call("PUT", "/routers/sync",
                     {{"routers", {{{"host", "192.0.2.20"}, {"model", "mx304"}}, {{"host", "192.0.2.21"}}}}});
  EXPECT_EQ(second.body["created"], 1);
  EXPECT_EQ(second.body["unchanged"], 1);
  EXPECT_EQ(second.body["routers"].size(), 2u);
  const auto line = log_line("deployer node sync");
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["key"], kKeyName);
}

TEST_F(DeployerApi, RouterListShowsTenKeysAndUnknownRoutersAreNotFound) {
  // This router is given a community, a key pair and a pinned host key, so that the list has
  // something to leak if it copied the full record.
  auto created = daemon.create_router(
      {{"name", "mx-secret"}, {"host", "192.0.2.30"}, {"snmp_community", "Unique-community-9f3a"}});
  const std::string id = created["id"];
  ASSERT_EQ(daemon.call("POST", "/api/routers/" + id + "/keygen").status, 200);
  // The form of an OpenSSH fingerprint: the 32 bytes of a SHA-256 digest take 43 base64 characters
  // without padding.
  const std::string pin = "SHA256:" + std::string(43, 'A');
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + id, {{"host_key_fp", pin}}).status, 200);
  const auto record = daemon.call("GET", "/api/routers/" + id).body;
  // An empty path would spoil the check below, because an empty string is found in every text.
  ASSERT_FALSE(record.value("key_path", "").empty());

  auto list = call("GET", "/routers");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : list.body[0].items()) keys.push_back(k);
  // The exact set of keys, so a field newly added to the router record doesn't reach deployers
  // unnoticed.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("id", "name", "host", "port", "platform", "model", "serial", "role",
                                                    "location", "onboarded"));
  for (const std::string& secret : {std::string("Unique-community-9f3a"), pin, record["public_key"].get<std::string>(),
                                   record["key_path"].get<std::string>()})
    EXPECT_THAT(list.text, ::testing::Not(::testing::HasSubstr(secret)));

  struct Route {
    const char* method;
    const char* action;
    // Only the configuration push has one. It is a valid body, so the 404 can only come from the
    // unknown router.
    Json body;
  };
  for (const auto& r : std::vector<Route>{{"POST", "/keygen", nullptr},
                                          {"POST", "/onboard", nullptr},
                                          {"GET", "/config-versions", nullptr},
                                          {"GET", "/config", nullptr},
                                          {"POST", "/config", {{"config", "set system host-name x"}}}}) {
    SCOPED_TRACE(std::string(r.method) + " " + r.action);
    auto a = call(r.method, std::string("/routers/rtr-none") + r.action, r.body);
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(a.body, (Json{{"error", "router not found"}}));
  }
}

TEST_F(DeployerApi, ConfigurationsInTheArchive) {
  const std::string a = daemon.create_router({{"name", "mx-a"}, {"host", "192.0.2.40"}})["id"];
  const std::string b = daemon.create_router({{"name", "mx-b"}, {"host", "192.0.2.41"}})["id"];
  const std::string on_a = "/routers/" + a + "/config";

  // With nothing archived, the version list is an empty array, while asking for the configuration
  // itself is a 404.
  EXPECT_EQ(call("GET", "/routers/" + a + "/config-versions").body, Json::array());
  auto none = call("GET", on_a);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, (Json{{"error", "no stored config for this router"}}));

  auto pushed = call("POST", on_a, {{"config", "set system host-name mx-a\n"}, {"comment", "as found on site"}});
  ASSERT_EQ(pushed.status, 201) << pushed.text;
  const auto version = pushed.body["version"];
  EXPECT_EQ(version["source"], "deployer");
  EXPECT_EQ(version["user"], kKeyName);
  EXPECT_EQ(version["comment"], "as found on site");
  EXPECT_EQ(version["router_id"], a);
  auto twice = call("POST", on_a, {{"config", "set system host-name mx-a\n"}});
  ASSERT_EQ(twice.status, 201);
  // Pushing the stored text again adds no version. The old one comes back, again with 201, and the
  // list further down has two entries rather than three.
  EXPECT_EQ(twice.body["version"]["id"], version["id"]);

  // A missing, an empty and a non-string config are refused alike.
  for (const auto& bad : std::vector<Json>{Json::object(), {{"config", ""}}, {{"config", 7}}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(call("POST", on_a, bad).status, 400);
  }

  // The size rule counts the decoded text: exactly 2 MiB is stored.
  const std::size_t limit = 2u << 20;
  // The JSON around the text makes this request longer than 2 MiB, so a limit on the request body
  // has to lie above the limit on the text.
  auto exact = call("POST", on_a, {{"config", std::string(limit, 'x')}});
  EXPECT_EQ(exact.status, 201) << exact.text.substr(0, 200);
  // One character more, 2097153, is refused rather than cut, and the version list below shows that
  // nothing of it was kept.
  auto over = call("POST", on_a, {{"config", std::string(limit + 1, 'x')}});
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, (Json{{"error", "config exceeds 2 MiB"}}));

  auto versions = call("GET", "/routers/" + a + "/config-versions");
  ASSERT_EQ(versions.body.size(), 2u);
  EXPECT_EQ(versions.body[1]["id"], version["id"]);  // newest first
  EXPECT_EQ(versions.body[0]["size"], limit);

  auto newest = call("GET", on_a);
  ASSERT_EQ(newest.status, 200);
  // Without a version parameter the newest one is returned, here the 2 MiB text.
  EXPECT_EQ(newest.body["version"], versions.body[0]);
  EXPECT_EQ(newest.body["config"].get<std::string>().size(), limit);
  auto chosen = call("GET", on_a + "?version=" + version["id"].get<std::string>());
  ASSERT_EQ(chosen.status, 200);
  EXPECT_EQ(chosen.body, (Json{{"version", version}, {"config", "set system host-name mx-a\n"}}));

  auto of_b = call("POST", "/routers/" + b + "/config", {{"config", "set system host-name mx-b\n"}});
  ASSERT_EQ(of_b.status, 201);
  // The version exists but belongs to mx-b. It must be looked up within the router named in the
  // path, or an id could fetch another router's configuration.
  auto foreign = call("GET", on_a + "?version=" + of_b.body["version"]["id"].get<std::string>());
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.body, (Json{{"error", "config version not found"}}));

  const auto line = log_line("Config pushed by deployer");
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["by"], kKeyName);
  // log_line gives the first matching line, which is the first push to mx-a, so its id is compared
  // and not that of a later push.
  EXPECT_EQ(line["version"], version["id"]);
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr(key)));
}

TEST_F(DeployerApi, KeysAndOnboardingAgainstTheFakeRouter) {
  CaseLoopback loop{LoopbackNet::kCmdDeployerApi};
  FakeRouter fake({.listen_v6 = false, .address = loop.address(1)});
  const int closed_port = loop.port(0);  // nothing listens on the case's address 2
  auto synced = call("PUT", "/routers/sync",
                     {{"routers",
                       {{{"name", "mx-site"}, {"host", loop.address(1)}, {"port", fake.port()}},
                        {{"name", "mx-dark"}, {"host", loop.address(2)}, {"port", closed_port}}}}});
  ASSERT_EQ(synced.status, 200) << synced.text;
  // The ids are looked up by host, so the order in which the report's answer lists the routers
  // doesn't matter.
  const std::string id = router_by_host(loop.address(1))["id"];
  const std::string dark = router_by_host(loop.address(2))["id"];

  // Refused with 400 before any key exists, so keygen has to come before onboarding.
  auto early = call("POST", "/routers/" + id + "/onboard");
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, (Json{{"error", "router has no SSH key — generate a key first"}}));

  auto made = call("POST", "/routers/" + id + "/keygen");
  ASSERT_EQ(made.status, 200) << made.text;
  EXPECT_EQ(made.body["status"], "generated");
  EXPECT_EQ(made.body["username"], "cv-bgp");
  const std::string pub = made.body["public_key"];
  EXPECT_THAT(pub, ::testing::StartsWith("ssh-rsa "));
  // The second command carries the public key itself. A person runs these on the router, and
  // onboarding can log in only after that.
  EXPECT_EQ(made.body["commands"],
            (Json{"set system login user cv-bgp class super-user",
                  "set system login user cv-bgp authentication ssh-rsa \"" + pub + "\"",
                  "set system services netconf ssh", "set system services ssh protocol-version v2"}));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Deployer generated router SSH key"));

  // Without a body, or with an empty one, the key stays while its file exists.
  auto kept = call("POST", "/routers/" + id + "/keygen");
  EXPECT_EQ(kept.body["status"], "existing");
  EXPECT_EQ(kept.body["public_key"], pub);
  EXPECT_EQ(kept.body["commands"], made.body["commands"]);
  EXPECT_EQ(call("POST", "/routers/" + id + "/keygen", {{"force", false}}).body["status"], "existing");
  // A value of the wrong type is an error and doesn't count as true. The pair must stay as it was,
  // since the onboarding below still logs in with pub.
  EXPECT_EQ(raw("POST", "/routers/" + id + "/keygen", "{\"force\": \"yes\"}").status, 400);

  // Does on the fake router what the returned commands would do on a real one: the user exists and
  // accepts the generated key.
  fake.add_account({.user = "cv-bgp", .authorized_keys = {pub}});
  auto onboarded = call("POST", "/routers/" + id + "/onboard");
  ASSERT_EQ(onboarded.status, 200) << onboarded.text;
  EXPECT_EQ(onboarded.body["status"], "onboarded");
  EXPECT_EQ(onboarded.body["hostname"], kFakeHostname);
  EXPECT_FALSE(onboarded.body.value("model", "").empty());
  EXPECT_FALSE(onboarded.body.value("version", "").empty());
  EXPECT_EQ(onboarded.body["router"]["id"], id);
  EXPECT_EQ(onboarded.body["router"]["onboarded"], true);
  // The model the router reported is stored in its record, which the site's report had left
  // without one.
  EXPECT_EQ(onboarded.body["router"]["model"], onboarded.body["model"]);
  EXPECT_EQ(router_by_host(loop.address(1))["onboarded"], true);
  const auto record = daemon.call("GET", "/api/routers/" + id).body;
  EXPECT_EQ(record["is_onboarded"], true);
  EXPECT_EQ(record["hostname"], kFakeHostname);
  // Onboarding saves the fingerprint of the host key the router presented; the report hadn't given
  // any.
  EXPECT_EQ(record["host_key_fp"], fake.host_key_fingerprint());
  const auto line = log_line("Router onboarded via deployer");
  ASSERT_TRUE(line.is_object());
  EXPECT_EQ(line["by"], kKeyName);
  EXPECT_EQ(line["hostname"], kFakeHostname);

  // The key file gone: a new pair; "force" makes one whatever the file says.
  std::filesystem::remove(record["key_path"].get<std::string>());
  auto fresh = call("POST", "/routers/" + id + "/keygen");
  EXPECT_EQ(fresh.body["status"], "generated");
  // The fake router still accepts only pub. A new pair has to be installed on the router again
  // before the daemon can log in, so the steps after this one turn to the other router.
  EXPECT_NE(fresh.body["public_key"], pub);
  auto forced = call("POST", "/routers/" + id + "/keygen", {{"force", true}});
  EXPECT_EQ(forced.body["status"], "generated");
  EXPECT_NE(forced.body["public_key"], fresh.body["public_key"]);

  // The unreachable router needs a key as well, otherwise onboarding would stop at the missing key
  // with 400 and never try to connect.
  ASSERT_EQ(call("POST", "/routers/" + dark + "/keygen").status, 200);
  auto unreachable = call("POST", "/routers/" + dark + "/onboard");
  // 502 marks a failure between the daemon and the router, and "reachable" tells the deployer's
  // side the same. The error names the address that was tried, and the router stays not onboarded.
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.body["reachable"], false);
  EXPECT_THAT(unreachable.body.value("error", ""), ::testing::HasSubstr(loop.address(2)));
  EXPECT_EQ(router_by_host(loop.address(2))["onboarded"], false);
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Deployer onboard: control cannot reach router"));
  EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr(key)));
}

// The deployer's key passes the router-write guard on its own routes (the
// cases above); the router routes still want a listed admin key.
TEST_F(DeployerApi, RouterRoutesStillRefuseAnUnlistedAdminKey) {
  const std::string id = daemon.create_router({{"name", "mx-g"}, {"host", "192.0.2.50"}})["id"];
  for (const char* action : {"/keygen", "/onboard"}) {
    SCOPED_TRACE(action);
    // SetUp starts the daemon without naming a router writer, so this admin key is valid but not
    // listed: 403, not 401.
    auto refused = daemon.call("POST", "/api/routers/" + id + action, nullptr, RouterDaemon::As::admin_key);
    EXPECT_EQ(refused.status, 403);
  }
  // And a deployer key opens nothing outside its own group.
  HttpConnection c(daemon.port(), std::chrono::seconds(20));
  // Sent by hand, because raw puts /api/deployer in front of every path.
  auto r = c.request("POST", "/api/routers/" + id + "/keygen", {{"Authorization", "Bearer " + key}});
  ASSERT_TRUE(r);
  // Outside its group the deployer key isn't accepted as a sign-in at all, hence 401 where the
  // unlisted admin key got 403.
  EXPECT_EQ(r->status, 401);
}

}  // namespace
}  // namespace cvbgp::test

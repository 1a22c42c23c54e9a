// Router keys, onboarding and key installation through the running daemon,
// against the fake router on the case's own loopback addresses: the key files and their text, the
// install over a password login, host-key pins, the router-change guard,
// and a silent router that must not hold the rest of the API.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Both passwords are long and unusual, so a plain substring search of the log and the data files
// finds one only if it was really written there.
constexpr const char* kRootPassword = "Unique-r00t-pw-7d41c9e2";
constexpr const char* kOpsPassword = "Unique-ops-pw-5b8e0f13";

// Binary mode hands the bytes back unchanged. A file that can't be opened comes back as an empty
// string and raises no failure.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file below `dir`, read whole, for "the password is nowhere" checks.
std::string every_file_below(const std::string& dir) {
  std::string all;
  // With the error code the directory iterator reports trouble here instead of throwing. The walk
  // stops at the first such error and returns what it has gathered, so a missing directory gives
  // an empty string.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) all += slurp(it->path().string());
  return all;
}

// Returns standard output followed by standard error, so a caller can match a message whichever
// stream the tool prints it on. A non-zero exit marks the test as failed but still returns the
// text, which lets the caller's own check show it.
std::string run_tool(std::vector<std::string> args) {
  std::string out, err;
  int rc = Process::run({.args = std::move(args)}, &out, &err);
  EXPECT_EQ(rc, 0) << err;
  return out + err;
}

// The mask drops the file type and keeps the nine permission bits: 0100600 for a regular file
// becomes 0600. The struct starts zeroed, so a path that can't be read gives 0, which matches none
// of the modes expected here.
int mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Each test gets its own daemon and its own fake router, so keys, pins and accounts never carry
// over from one test to the next.
class RouterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    // Both accounts log in by password, and neither is cv-bgp, the user the daemon's key belongs
    // to. A test that needs a key login either adds that account itself or relies on install-key
    // to have it configured.
    fake.add_account({.user = "root", .password = kRootPassword});
    fake.add_account({.user = "ops", .password = kOpsPassword});
  }

  // IPv4 only, bound to one address of the case. A test can therefore run a second router beside
  // the fixture's one by picking another host number. It runs while the fixture is being
  // constructed and so may use nothing but loop.
  FakeRouter::Options on_host(int host) const { return {.listen_v6 = false, .address = loop.address(host)}; }

  // A router that points at the fake on the case's address `host`.
  std::string fake_router_id(FakeRouter& router, int host = 1) {
    // The record is made with no key, no login and no host-key pin, so each test starts from a
    // router that was never onboarded. An answer without an id gives an empty string, not an
    // exception.
    auto r = daemon.create_router({{"name", "mx-fake"}, {"host", loop.address(host)}, {"port", router.port()}});
    return r.value("id", "");
  }

  RouterDaemon::Answer post(const std::string& id, const std::string& action, const Json& body = nullptr) {
    return daemon.call("POST", "/api/routers/" + id + "/" + action, body);
  }
  // Reads the router back through the API, so a comparison tests what the daemon stored and not
  // what its last answer claimed.
  Json record(const std::string& id) { return daemon.call("GET", "/api/routers/" + id).body; }

  // Refused logins count too: a password that reached the router was sent, whether or not it was
  // accepted.
  int password_logins() const {
    int n = 0;
    for (const auto& e : fake.events())
      if (e.kind == FakeRouter::Event::Kind::auth && e.detail == "password") ++n;
    return n;
  }

  // Looks at what has been written so far, so it belongs at the end of a test, after the last
  // request that carried a password.
  void expect_no_password_anywhere() {
    for (const char* pw : {kRootPassword, kOpsPassword}) {
      EXPECT_THAT(daemon.log(), ::testing::Not(::testing::HasSubstr(pw)));
      EXPECT_THAT(every_file_below(daemon.dir().path()), ::testing::Not(::testing::HasSubstr(pw)));
    }
  }

  // loop has to stay declared before fake: members are initialised in declaration order, and the
  // initialiser of fake asks loop for its address through on_host().
  CaseLoopback loop{LoopbackNet::kCmdRouterAccess};
  RouterDaemon daemon;
  FakeRouter fake{on_host(1)};
};

// The text is spelled out in full, not built by the daemon's own code, so a changed word or blank
// line fails the comparison. It ends without a newline. Argument 1, the user, is used three times:
// in both login lines and in the closing show command.
std::string expected_onboarding_text(const std::string& name, const std::string& user, const std::string& key) {
  return fmt::format(
      "# ================================================\n"
      "# CV BGP Tool - Router Onboarding\n"
      "# Router: {0}\n"
      "# ================================================\n"
      "#\n"
      "# Paste these commands in configuration mode:\n"
      "#   cli> configure\n"
      "#\n"
      "# 1. Create the management user with SSH key\n"
      "set system login user {1} class super-user\n"
      "set system login user {1} authentication ssh-rsa \"{2}\"\n"
      "\n"
      "# 2. Enable NETCONF over SSH\n"
      "set system services netconf ssh\n"
      "\n"
      "# 3. Allow SSH access (if not already configured)\n"
      "set system services ssh protocol-version v2\n"
      "\n"
      "# 4. Commit the changes\n"
      "commit\n"
      "\n"
      "# Verify after commit:\n"
      "#   show system login user {1}\n"
      "#   show system services netconf",
      name, user, key);
}

TEST_F(RouterAccess, KeygenWritesAFreshRsaKeyEveryTime) {
  auto r = daemon.create_router({{"name", "mx-keys"}, {"host", "192.0.2.10"}});
  const std::string id = r["id"];
  auto made = post(id, "keygen");
  ASSERT_EQ(made.status, 200) << made.body.dump();
  EXPECT_EQ(made.body["status"], "generated");
  EXPECT_EQ(made.body["username"], "cv-bgp");
  const std::string path = made.body["key_path"];
  const std::string pub = made.body["public_key"];
  // The file name depends on the router id alone, so a second keygen replaces this file instead of
  // adding another next to it.
  EXPECT_EQ(path, daemon.key_dir() + "/router-" + id + ".key");
  // The private key may be read by its owner alone; ssh tools refuse a key file that others can
  // read.
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(daemon.key_dir()), 0700);
  // Tools from outside the daemon judge the key: -check tests that the parts of the RSA key fit
  // together, and the text dump shows its length.
  EXPECT_THAT(run_tool({"/usr/bin/openssl", "rsa", "-in", path, "-check", "-noout"}),
              ::testing::HasSubstr("RSA key ok"));
  EXPECT_THAT(run_tool({"/usr/bin/openssl", "rsa", "-in", path, "-noout", "-text"}), ::testing::HasSubstr("4096 bit"));
  // ssh-keygen -y computes the public half from the private file. Trailing newlines and spaces are
  // cut off because the comparison below is exact, and so also proves that the daemon's public_key
  // has no such ending.
  std::string derived = run_tool({"/usr/bin/ssh-keygen", "-y", "-f", path});
  while (!derived.empty() && (derived.back() == '\n' || derived.back() == ' ')) derived.pop_back();
  EXPECT_EQ(derived, pub);
  EXPECT_EQ(made.body["junos_config"], expected_onboarding_text("mx-keys", "cv-bgp", pub));
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("SSH key generated for router"));

  auto stored = record(id);
  EXPECT_EQ(stored["key_path"], path);
  EXPECT_EQ(stored["public_key"], pub);
  auto again = post(id, "keygen");
  ASSERT_EQ(again.status, 200);
  // A new pair has to show up in three places: the answer, the record and the file. If one of them
  // kept the old key, later logins would offer a key that doesn't match the one configured.
  EXPECT_NE(again.body["public_key"], pub);
  EXPECT_EQ(record(id)["public_key"], again.body["public_key"]);
  std::string rederived = run_tool({"/usr/bin/ssh-keygen", "-y", "-f", path});
  // This output isn't trimmed as the first one was, hence the substring match.
  EXPECT_THAT(rederived, ::testing::HasSubstr(again.body["public_key"].get<std::string>()));
}

// Root gets the script through "cli", another login as its exec text; both
// end in a plain commit that the new key then logs in with.
TEST_F(RouterAccess, InstallKeyCommitsAndVerifiesOverTheNewKey) {
  struct Login {
    std::string login;  // as sent
    std::string password;
    bool through_cli;
  };
  // An empty login must end up as root, since root's password is the one that goes with it.
  for (const auto& c : std::vector<Login>{{"", kRootPassword, true}, {"ops", kOpsPassword, false}}) {
    SCOPED_TRACE(c.login.empty() ? "(root)" : c.login);
    // Without this the front() calls below would return the script or command of the previous
    // round.
    fake.clear_log();
    // A new record each round, so each login starts without a key, a pin or an onboarded mark.
    const std::string id = fake_router_id(fake);
    auto a = post(id, "install-key", {{"login", c.login}, {"password", c.password}});
    ASSERT_EQ(a.status, 200) << a.body.dump() << daemon.log();
    EXPECT_EQ(a.body["status"], "installed");
    EXPECT_EQ(a.body["detail"], "key committed and verified over the new key login");
    EXPECT_EQ(a.body["router"]["is_onboarded"], true);
    // The record had no pin, so this fingerprint was learned during the install itself.
    EXPECT_EQ(a.body["router"]["host_key_fp"], fake.host_key_fingerprint());
    EXPECT_EQ(a.body["health"]["reachable"], true);
    const std::string pub = a.body["router"]["public_key"];
    // The script is looked up where this kind of login delivers it: in the text fed to the cli for
    // root, in the first exec command for ops. An empty list gives an empty string, so a script
    // that never arrived fails the comparison instead of reading past the end.
    const std::string sent = c.through_cli ? (fake.scripts().empty() ? "" : fake.scripts().front())
                                           : (fake.commands().empty() ? "" : fake.commands().front());
    EXPECT_EQ(sent, "configure\nset system login user cv-bgp class super-user\n"
                    "set system login user cv-bgp authentication ssh-rsa \"" + pub + "\"\n"
                    "set system services netconf ssh\nset system services ssh protocol-version v2\ncommit\nexit\n");
    if (c.through_cli) {
      EXPECT_EQ(fake.commands().front(), "cli");
    }
    // The daemon's word isn't enough here. The router's own events must show an accepted public
    // key login as cv-bgp, the user that the script has just created.
    bool key_login = false;
    for (const auto& e : fake.events())
      if (e.kind == FakeRouter::Event::Kind::auth && e.detail == "publickey" && e.ok && e.user == "cv-bgp")
        key_login = true;
    EXPECT_TRUE(key_login);
    EXPECT_THAT(daemon.log(),
                ::testing::HasSubstr("SSH key installed via password-assisted onboarding (plain commit)"));
    EXPECT_THAT(a.body.dump(), ::testing::Not(::testing::HasSubstr(c.password)));
  }
  expect_no_password_anywhere();
}

TEST_F(RouterAccess, InstallKeyFailuresAnswerWhatTheRouterSaid) {
  const std::string id = fake_router_id(fake);
  // No body, no password, an empty one and one that is a number all have to give the same answer.
  // The number must not surface as a type error.
  for (Json body : {Json(nullptr), Json{{"login", "root"}}, Json{{"password", ""}}, Json{{"password", 5}}}) {
    auto a = post(id, "install-key", body);
    EXPECT_EQ(a.status, 400) << body.dump();
    EXPECT_EQ(a.body, (Json{{"error", "password is required"}})) << body.dump();
  }
  // The body has a password, so the 404 can only be about the unknown router.
  EXPECT_EQ(post("rtr-none", "install-key", {{"password", "x"}}).status, 404);

  fake.reject_commits("error: login class super-user is not allowed here");
  auto rejected = post(id, "install-key", {{"password", kRootPassword}});
  EXPECT_EQ(rejected.status, 502) << rejected.body.dump();
  // The stage names the step that failed, output holds the router's own words and error the
  // daemon's summary. A refused commit must leave the router not onboarded.
  EXPECT_EQ(rejected.body["stage"], "install");
  EXPECT_THAT(rejected.body.value("output", ""), ::testing::HasSubstr("login class super-user is not allowed here"));
  EXPECT_THAT(rejected.body.value("error", ""), ::testing::HasSubstr("router rejected config"));
  EXPECT_EQ(record(id)["is_onboarded"], false);

  // Committed, but the key login is refused afterwards: installed, pending.
  fake.accept_commits();
  // One refusal is enough to turn the answer into the pending one, and it is used up by then, so
  // the onboard at the end of this test gets in.
  fake.refuse_key_logins(1);
  auto pending = post(id, "install-key", {{"password", kRootPassword}});
  ASSERT_EQ(pending.status, 200) << pending.body.dump();
  EXPECT_EQ(pending.body["status"], "installed");
  EXPECT_THAT(
      pending.body.value("detail", ""),
      ::testing::HasSubstr("key committed with a plain commit and will persist; the follow-up key-login check hasn't "
                           "succeeded yet (SSH connect to " +
                           loop.address(1) + ":"));
  EXPECT_THAT(pending.body.value("detail", ""), ::testing::HasSubstr("refresh the router in a moment"));
  EXPECT_EQ(pending.body["router"]["is_onboarded"], false);
  // Health accompanies the verified answer; without a key login there is nothing to report, so the
  // member is left out altogether.
  EXPECT_FALSE(pending.body.contains("health"));
  EXPECT_THAT(daemon.log(),
              ::testing::HasSubstr("SSH key committed but post-install verification did not complete yet"));

  // Now the key logs in: onboarding works without a password.
  auto onboard = post(id, "onboard");
  EXPECT_EQ(onboard.status, 200) << onboard.body.dump();
  expect_no_password_anywhere();
}

TEST_F(RouterAccess, InstallKeyMakesANewPairWhenTheKeyFileIsGone) {
  const std::string id = fake_router_id(fake);
  auto made = post(id, "keygen");
  ASSERT_EQ(made.status, 200);
  // The record still holds the public key after this. Trusting the record alone would install a
  // key whose private half no longer exists, so the daemon has to look for the file.
  std::filesystem::remove(made.body["key_path"].get<std::string>());
  auto a = post(id, "install-key", {{"password", kRootPassword}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["detail"], "key committed and verified over the new key login");
  // The new pair takes over the old path: the public key differs, yet the same file name exists
  // again.
  EXPECT_NE(a.body["router"]["public_key"], made.body["public_key"]);
  EXPECT_TRUE(std::filesystem::exists(made.body["key_path"].get<std::string>()));

  // With the file in place the pair is reused.
  auto reused = post(id, "install-key", {{"password", kRootPassword}});
  ASSERT_EQ(reused.status, 200);
  EXPECT_EQ(reused.body["router"]["public_key"], a.body["router"]["public_key"]);
}

TEST_F(RouterAccess, OnboardingRecordsTheRouterAndSurvivesMissingValues) {
  const std::string id = fake_router_id(fake);
  auto no_key = post(id, "onboard");
  EXPECT_EQ(no_key.status, 400);
  // Without a key the request is refused with 400 before there is anything to log in with; an
  // unknown router has its own message.
  EXPECT_EQ(no_key.body, (Json{{"error", "router has no SSH key — generate a key first"}}));
  EXPECT_EQ(post("rtr-none", "onboard").body, (Json{{"error", "router not found"}}));

  auto keys = post(id, "keygen");
  ASSERT_EQ(keys.status, 200);
  // Stands in for the operator who pastes the onboarding lines into the router: the account exists
  // and accepts the generated key.
  fake.add_account({.user = "cv-bgp", .authorized_keys = {keys.body["public_key"]}});
  auto done = post(id, "onboard");
  ASSERT_EQ(done.status, 200) << done.body.dump();
  EXPECT_EQ(done.body["status"], "onboarded");
  const auto onboarded = done.body["router"];
  EXPECT_EQ(onboarded["is_onboarded"], true);
  EXPECT_FALSE(onboarded.value("hostname", "").empty());
  EXPECT_FALSE(onboarded.value("model", "").empty());
  // This is the zero time, so any other value shows that the contact was recorded.
  EXPECT_NE(onboarded["last_seen"], "0001-01-01T00:00:00Z");
  EXPECT_THAT(daemon.log(), ::testing::HasSubstr("Router onboarded via SSH key"));

  // Unreachable: 502, and the record is as it was.
  const int dead_port = loop.port(0);  // nothing listens on the case's address 2
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + id, {{"host", loop.address(2)}, {"port", dead_port}}).status, 200);
  // Taken after the PUT, which changes the record itself, so the comparison below covers the
  // failed onboarding alone.
  const auto before = record(id);
  auto unreachable = post(id, "onboard");
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.body["reachable"], false);
  EXPECT_THAT(unreachable.body.value("error", ""), ::testing::HasSubstr("SSH connect to " + loop.address(2) + ":"));
  EXPECT_EQ(record(id), before);

  // Connects, reads nothing: onboarded all the same, the values left empty.
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + id, {{"host", loop.address(1)}, {"port", fake.port()}}).status, 200);
  // Each command succeeds with no output. The login works and the exit status is 0, but there is
  // nothing to parse a value from.
  for (const char* command : {"show version", "show system uptime | match System", "show bgp summary",
                              "show system alarms", "show route summary"})
    fake.set_output(command, {.out = "", .err = "", .exit_status = 0});
  auto blank = post(id, "onboard");
  ASSERT_EQ(blank.status, 200) << blank.body.dump();
  EXPECT_EQ(blank.body["router"]["is_onboarded"], true);
  // The first onboarding filled in hostname and model. They are now missing from the record,
  // neither kept from before nor stored as empty strings.
  EXPECT_FALSE(blank.body["router"].contains("hostname"));
  EXPECT_FALSE(blank.body["router"].contains("model"));
}

TEST_F(RouterAccess, HostKeyPinsAreLearnedCheckedAndCleared) {
  const std::string id = fake_router_id(fake);
  auto keys = post(id, "keygen");
  ASSERT_EQ(keys.status, 200);
  fake.add_account({.user = "cv-bgp", .authorized_keys = {keys.body["public_key"]}});
  ASSERT_EQ(post(id, "onboard").status, 200);
  const std::string first = record(id)["host_key_fp"];
  EXPECT_EQ(first, fake.host_key_fingerprint());
  // ssh-keygen prints the same fingerprint, so an operator can compare the stored pin with what
  // the usual tool shows.
  EXPECT_THAT(run_tool({"/usr/bin/ssh-keygen", "-lf", fake.host_key_path()}), ::testing::HasSubstr(first));

  fake.rotate_host_key();
  const std::string second = fake.host_key_fingerprint();
  // Cleared after the rotation, so the count of login attempts below starts with the refused
  // onboarding.
  fake.clear_log();
  auto refused = post(id, "onboard");
  EXPECT_EQ(refused.status, 502);
  // Both fingerprints are in the message, the pinned one and the one offered, so the operator can
  // tell which key changed into which.
  EXPECT_THAT(refused.body.value("error", ""), ::testing::HasSubstr(first));
  EXPECT_THAT(refused.body.value("error", ""), ::testing::HasSubstr(second));
  // SSH shows the host key before it asks for credentials, so a mismatch can end the connection
  // with nothing sent.
  EXPECT_EQ(fake.auth_attempts(), 0) << "credentials went to a router with another host key";

  // The password login must obey the same pin as the key login. The failed attempt must also leave
  // the pin alone, or a second try would accept the new key.
  auto install = post(id, "install-key", {{"password", kRootPassword}});
  EXPECT_EQ(install.status, 502);
  EXPECT_EQ(install.body["stage"], "install");
  EXPECT_EQ(password_logins(), 0);
  EXPECT_EQ(record(id)["host_key_fp"], first);

  // An empty value clears the pin, and the next login learns the key it meets. This is the one way
  // shown here to accept a rotated key.
  ASSERT_EQ(daemon.call("PUT", "/api/routers/" + id, {{"host_key_fp", ""}}).status, 200);
  ASSERT_EQ(post(id, "onboard").status, 200);
  EXPECT_EQ(record(id)["host_key_fp"], second);
  expect_no_password_anywhere();
}

// Every route behind the router-change guard refuses an unlisted admin key
// before its handler runs; a session passes, and so does a listed key.
TEST_F(RouterAccess, RouterChangesNeedAnAdministratorOrAListedKey) {
  const std::string id = fake_router_id(fake);
  struct Marked {
    std::string method;
    std::string path;
    Json body;
  };
  // DELETE has to stay last. The session loop below runs the same list for real, and the entries
  // before it need the router to exist.
  const std::vector<Marked> marked = {
      {"POST", "/api/routers", {{"name", "k"}, {"host", loop.address(1)}}},
      {"PUT", "/api/routers/" + id, {{"name", "by key"}}},
      {"POST", "/api/routers/" + id + "/keygen", nullptr},
      {"POST", "/api/routers/" + id + "/onboard", nullptr},
      {"POST", "/api/routers/" + id + "/install-key", {{"password", kRootPassword}}},
      {"DELETE", "/api/routers/" + id, nullptr},
  };
  fake.clear_log();
  for (const auto& m : marked) {
    auto a = daemon.call(m.method, m.path, m.body, RouterDaemon::As::admin_key);
    EXPECT_EQ(a.status, 403) << m.method << " " << m.path;
    EXPECT_EQ(a.body, (Json{{"error", "router changes need a signed-in administrator or an admin key listed in "
                                      "admin.router_write_keys"}}))
        << m.method << " " << m.path;
  }
  // No connection and an unchanged name show that the refusals had no effect. Reading routers
  // stays open to the same key.
  EXPECT_EQ(fake.connections(), 0);
  EXPECT_EQ(record(id)["name"], "mx-fake");
  EXPECT_EQ(daemon.call("GET", "/api/routers", nullptr, RouterDaemon::As::admin_key).status, 200);
  EXPECT_EQ(daemon.call("GET", "/api/routers/" + id, nullptr, RouterDaemon::As::admin_key).status, 200);
  // Checks just that the guard lets the session through. The handler may still fail for its own
  // reasons, such as onboarding with a key that the router doesn't know yet.
  for (const auto& m : marked)
    EXPECT_NE(daemon.call(m.method, m.path, m.body).status, 403) << "session: " << m.method << " " << m.path;

  // A second daemon is needed because the list is passed at start. The test key's name stands
  // second in it, so a match against the first entry alone would fail.
  RouterDaemon listed;
  listed.start({"another-key", kRouterTestKeyName});
  auto by_key = listed.call("POST", "/api/routers", {{"name", "k"}, {"host", "192.0.2.1"}}, RouterDaemon::As::admin_key);
  EXPECT_EQ(by_key.status, 201) << by_key.body.dump();
  const std::string key_id = by_key.body.value("id", "");
  EXPECT_EQ(listed.call("POST", "/api/routers/" + key_id + "/keygen", nullptr, RouterDaemon::As::admin_key).status,
            200);
  EXPECT_EQ(listed.call("DELETE", "/api/routers/" + key_id, nullptr, RouterDaemon::As::admin_key).status, 200);
}

// Sixteen onboardings wait on a router that accepts TCP and never speaks SSH,
// four at a time and the rest in its queue; the BGP API answers meanwhile.
TEST_F(RouterAccess, ASilentRouterHoldsNoOtherRequest) {
  FakeRouter silent(on_host(4));
  const std::string id = fake_router_id(silent, 4);
  ASSERT_EQ(post(id, "keygen").status, 200);
  silent.set_silent(true);
  std::atomic<int> answered{0};
  std::vector<std::thread> waiting;
  // Four rounds of a 10 s connect time-out, with room for a loaded machine.
  for (int i = 0; i < 16; ++i)
    waiting.emplace_back([&] {
      // Sixteen requests at four a time make four rounds, about 40 s of connect time-outs. Three
      // minutes keeps the client from giving up before the daemon answers.
      auto a = daemon.call("POST", "/api/routers/" + id + "/onboard", nullptr, RouterDaemon::As::operator_session,
                           std::chrono::minutes(3));
      // Just a 502 counts, so the total of 16 at the end also shows that no request was dropped or
      // ended in another status.
      if (a.status == 502) ++answered;
    });
  ASSERT_TRUE(eventually([&] { return silent.connections() >= 4; }, kLineWait)) << silent.connections();
  // Behind the router work an answer would wait out the first four connect
  // time-outs at least; so each must come while those four still wait: no
  // onboarding answered yet and no fifth connection. That is the product's
  // own 10 s bound, whatever the machine's load; the calls run side by side
  // so neither spends the other's share of it.
  struct Seen {
    int status;
    int onboards_answered;
    int connections;
  };
  std::vector<std::pair<std::string, std::future<Seen>>> asked;
  for (const char* path : {"/api/status", "/api/peers"})
    asked.emplace_back(path, std::async(std::launch::async, [&, path] {
                         // The status is fetched first and the two counters are read straight
                         // after it. Reading them in the main thread after get() would also count
                         // time spent waiting for the other call.
                         const int status = daemon.call("GET", path, nullptr, RouterDaemon::As::operator_session,
                                                        std::chrono::minutes(3)).status;
                         return Seen{status, answered.load(), silent.connections()};
                       }));
  for (auto& [path, answer] : asked) {
    const Seen seen = answer.get();
    EXPECT_EQ(seen.status, 200) << path;
    EXPECT_EQ(seen.onboards_answered, 0) << path << " waited behind the router work";
    EXPECT_EQ(seen.connections, 4) << path << " waited behind the router work";
  }
  // The threads hold references to locals of this test, so they must be finished before it
  // returns, and before the final count is read.
  for (auto& t : waiting) t.join();
  EXPECT_EQ(answered.load(), 16);
}

}  // namespace
}  // namespace cvbgp::test

// The deployment routes against the running central: each daemon gets a
// private /opt, so the deployment keys it writes to its fixed folder stay in
// the test.
#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/signed_in_central.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

// The deploy target: the running case's own address.
std::string deploy_api_host() { return CaseLoopback(LoopbackNet::kApiDeployApi).address(1); }

// A body the create route accepts as it stands. Tests that need a bad or special body change or
// drop one key of it, so the answer can only come from that key.
base::Json deploy_api_body(std::string short_name = "AMS1") {
  return base::Json{{"name", "Amsterdam 1"},
                    {"short_name", std::move(short_name)},
                    {"location", "Amsterdam"},
                    {"host", deploy_api_host()},
                    {"port", 22},
                    {"user", "root"}};
}

class DeployApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so no daemon is started and the test body doesn't run.
    // TearDown still does, so it has to cope with a central that never started.
    if (auto why = private_opt_unavailable(); !why.empty()) GTEST_SKIP() << why;
    start();
  }
  // Apart from SetUp so that a test can start the central a second time on the same dir_, where
  // the new daemon finds the state file of the one before.
  void start() {
    // The central's router id: its own address, bound by nothing.
    central_.start(dir_, {.router_id = CaseLoopback(LoopbackNet::kApiDeployApi).address(2),
                          .launcher = private_opt_launcher()});
    // A fatal failure inside central_.start returns only from that function, so it is checked
    // again here. From SetUp it keeps the test body from running; a test that calls start() itself
    // goes on to its next line.
    ASSERT_FALSE(HasFatalFailure());
  }
  void TearDown() override {
    central_.stop();
    close_silent_host();
  }

  // A host on the deploy target's address that accepts connections and never speaks: a run
  // there stays in its first step. Its port.
  std::uint16_t silent_host() {
    silent_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // EXPECT and not ASSERT, here and below: ASSERT needs a function that returns void. The
    // callers of start_held_run look at HasFailure() instead.
    EXPECT_GE(silent_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port; getsockname below writes the picked one back into
    // addr.
    addr.sin_port = 0;
    ::inet_pton(AF_INET, deploy_api_host().c_str(), &addr.sin_addr);
    EXPECT_EQ(::bind(silent_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept. The kernel completes the handshake and keeps the connection in the
    // listen queue, so the client is connected and then waits for a first byte that never comes.
    EXPECT_EQ(::listen(silent_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(silent_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  // Setting silent_ back to -1 makes a second call harmless: a test may close the host itself and
  // TearDown closes again, by when the old number could belong to another descriptor.
  void close_silent_host() {
    if (silent_ >= 0) ::close(silent_);
    silent_ = -1;
  }

  // A deployment to the silent host with its run started: the run holds in
  // its first step. The deployment as created.
  base::Json start_held_run() {
    auto body = deploy_api_body();
    // The host in the body is already the address the silent socket is bound to; only the port has
    // to change.
    body["port"] = silent_host();
    auto created = central_.call("POST", "/api/deploy", body);
    EXPECT_EQ(created.status, 201) << created.text;
    // A refused create has no "deployment" key. The empty object then gives the id "", and the
    // failed expectations tell what happened instead of an exception.
    const auto deployment = created.body.value("deployment", base::Json::object());
    auto run = central_.call("POST", "/api/deploy/" + deployment.value("id", "") + "/run");
    // 202 comes back while the run is still going on, so the caller gets control with the run
    // held.
    EXPECT_EQ(run.status, 202) << run.text;
    EXPECT_EQ(run.body, base::Json({{"status", "deploying"}}));
    return deployment;
  }

  // The status of the first stored deployment; "" when there is none.
  std::string stored_status() const {
    // The file is read anew on each call, so this can be polled. A file that is missing, empty or
    // half written parses to a discarded value, because exceptions are turned off, and gives ""
    // like a state without deployments.
    std::stringstream text;
    text << std::ifstream(dir_.file("state.json")).rdbuf();
    auto state = base::Json::parse(text.str(), nullptr, false);
    if (!state.is_object() || !state.contains("deployments") || state["deployments"].empty()) return {};
    return state["deployments"][0].value("status", "");
  }

  // Declared before central_ and so destroyed after it: the folder is still there while the
  // daemon's holder goes away. It also outlasts a restart within a test.
  TempDir dir_;
  SignedInCentral central_;
  int silent_ = -1;
};

TEST_F(DeployApi, CreateListGetAndDelete) {
  auto empty = central_.call("GET", "/api/deploy");
  ASSERT_EQ(empty.status, 200) << empty.text;
  EXPECT_EQ(empty.body, base::Json::array());

  // Opened before the create, so the event the create sends can't be missed.
  WsTestClient ws(central_.admin_port(), {{"Cookie", central_.cookie()}});
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  auto created = central_.call("POST", "/api/deploy", deploy_api_body());
  ASSERT_EQ(created.status, 201) << created.text;
  // The raw text is searched for the quoted key, which finds a secret at any depth of the answer.
  EXPECT_EQ(created.text.find("\"secret\""), std::string::npos) << created.text;
  const auto& d = created.body["deployment"];
  const auto id = d["id"].get<std::string>();
  auto event = ws.wait_for(
      "deploy.update", [&](const base::Json& m) { return m["data"]["id"] == id; }, 10s);
  ASSERT_TRUE(event) << ws.texts().size() << " other messages";
  EXPECT_EQ(event->dump().find("\"secret\""), std::string::npos) << event->dump();
  EXPECT_EQ(d["status"], "pending_key");
  EXPECT_EQ(d["host"], deploy_api_host());
  const auto command = created.body["install_command"].get<std::string>();
  EXPECT_NE(command.find(d["public_key"].get<std::string>()), std::string::npos) << command;
  EXPECT_TRUE(central_.process().wait_for_output("Deployment created, deploy key generated", kLineWait));

  auto listed = central_.call("GET", "/api/deploy");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.size(), 1u);
  EXPECT_EQ(listed.body[0]["deployment"]["id"], id);
  EXPECT_EQ(listed.body[0]["install_command"], command);
  EXPECT_EQ(listed.text.find("\"secret\""), std::string::npos);

  auto got = central_.call("GET", "/api/deploy/" + id);
  ASSERT_EQ(got.status, 200);
  // No run has started, so reading the deployment gives exactly what the create answered, install
  // command included.
  EXPECT_EQ(got.body, created.body);

  // The secret is kept where the run needs it: in the state file only.
  std::ifstream state(dir_.file("state.json"));
  std::stringstream text;
  text << state.rdbuf();
  auto stored = base::Json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(stored.contains("deployments")) << text.str();
  EXPECT_FALSE(stored["deployments"][0]["secret"].get<std::string>().empty());

  for (const char* method : {"GET", "DELETE"}) {
    auto unknown = central_.call(method, "/api/deploy/no-such-id");
    EXPECT_EQ(unknown.status, 404) << method;
    EXPECT_EQ(unknown.body, base::Json({{"error", "deployment not found"}})) << method;
  }
  auto run_unknown = central_.call("POST", "/api/deploy/no-such-id/run");
  EXPECT_EQ(run_unknown.status, 404);
  auto test_unknown = central_.call("POST", "/api/deploy/no-such-id/test");
  // Unlike the other routes, the test route answers an unknown id with 502 and its usual
  // "reachable" field, not with 404.
  EXPECT_EQ(test_unknown.status, 502);
  EXPECT_EQ(test_unknown.body, base::Json({{"error", "deployment not found"}, {"reachable", false}}));

  auto deleted = central_.call("DELETE", "/api/deploy/" + id);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, base::Json({{"status", "deleted"}}));
  EXPECT_EQ(central_.call("GET", "/api/deploy/" + id).status, 404);
  EXPECT_EQ(central_.call("GET", "/api/deploy").body, base::Json::array());
}

TEST_F(DeployApi, BadBodiesAnswer400AndMakeNothing) {
  struct Case {
    const char* what;
    base::Json body;
  };
  // One key of a good body gets a bad value, so a 400 can't have another cause.
  auto with = [](const char* key, base::Json value) {
    auto b = deploy_api_body();
    b[key] = std::move(value);
    return b;
  };
  auto without = [](const char* key) {
    auto b = deploy_api_body();
    b.erase(key);
    return b;
  };
  const Case cases[] = {
      {"user with a shell word", with("user", "root; touch /tmp/x")},
      {"user with a quote", with("user", "ro'ot")},
      {"short name with a command", with("short_name", "AMS$(id)")},
      {"short name with a slash", with("short_name", "../AMS")},
      {"short name of the folder itself", with("short_name", ".")},
      {"short name of the parent folder", with("short_name", "..")},
      {"no host", without("host")},
      {"empty host", with("host", "")},
      {"no name", without("name")},
      {"empty short name", with("short_name", "")},
      {"port as text", with("port", "22")},
      {"an array", base::Json::array()},
  };
  for (const auto& c : cases) {
    auto r = central_.call("POST", "/api/deploy", c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.text;
    EXPECT_TRUE(r.body.contains("error")) << c.what;
  }
  // Checked once after all the cases: a single refused body that was stored anyway would show up
  // here.
  EXPECT_EQ(central_.call("GET", "/api/deploy").body, base::Json::array());
}

TEST_F(DeployApi, AHostOfSpacesIsStoredEmptyAndItsTestFails) {
  auto created = central_.call("POST", "/api/deploy", [] {
    auto b = deploy_api_body();
    // An empty host is refused with 400, but three spaces get through and are stored as "". The
    // failure then shows when the connection is tested.
    b["host"] = "   ";
    return b;
  }());
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.body["deployment"]["host"], "");
  const auto id = created.body["deployment"]["id"].get<std::string>();
  auto tested = central_.call("POST", "/api/deploy/" + id + "/test");
  EXPECT_EQ(tested.status, 502) << tested.text;
  EXPECT_EQ(tested.body["reachable"], false);
  EXPECT_FALSE(tested.body["error"].get<std::string>().empty());
}

// A run held in its first step can't be started twice.
TEST_F(DeployApi, ASecondRunWhileRunningIs409) {
  const auto id = start_held_run().value("id", "");
  // start_held_run can't end the test itself. Without this check a failed create would go on with
  // an empty id.
  ASSERT_FALSE(HasFailure());
  auto second = central_.call("POST", "/api/deploy/" + id + "/run");
  EXPECT_EQ(second.status, 409) << second.text;
  EXPECT_EQ(second.body, base::Json({{"error", "deployment already running"}}));
  auto got = central_.call("GET", "/api/deploy/" + id);
  EXPECT_EQ(got.body["deployment"]["status"], "deploying");
  // All six steps are listed while the run is still in the first.
  EXPECT_EQ(got.body["deployment"]["steps"].size(), 6u);

  // The silent host goes away: the run fails and the daemon can stop.
  close_silent_host();
  // Closing a listening socket resets the connections waiting in its queue, which ends the run's
  // wait. The run fails on its own thread of events, so its status is polled.
  EXPECT_TRUE(eventually(
      [&] { return central_.call("GET", "/api/deploy/" + id).body["deployment"]["status"] == "failed"; }, 60s));
}

// A central stopped during a run: the deployment comes back failed, with the
// restart as its error.
TEST_F(DeployApi, ARestartMidRunLeavesTheDeploymentFailed) {
  const auto created = start_held_run();
  ASSERT_FALSE(HasFailure());
  const auto id = created.value("id", "");
  // The API can say "deploying" before the file does. The signal has to wait for the file, as that
  // is all the next daemon knows of the run.
  ASSERT_TRUE(eventually([&] { return stored_status() == "deploying"; }, 10s)) << stored_status();
  // The stop waits for the run's connection to time out; it records nothing.
  central_.process().signal(SIGTERM);
  // The silent host stays open here, so the stop takes as long as the connection's time-out; 60
  // seconds leaves room for it.
  EXPECT_EQ(central_.process().wait(60s), 0) << central_.err();
  EXPECT_EQ(stored_status(), "deploying") << "the run went on after the stop";

  start();
  EXPECT_TRUE(central_.process().wait_for_output("Deployments restored", kLineWait)) << central_.err();
  auto got = central_.call("GET", "/api/deploy/" + id);
  ASSERT_EQ(got.status, 200) << got.text;
  EXPECT_EQ(got.body["deployment"]["status"], "failed");
  EXPECT_EQ(got.body["deployment"]["error"], "central daemon restarted mid-deploy — run again");
  // The restart makes no new key: the public key is still the one from the create answer.
  EXPECT_EQ(got.body["deployment"]["public_key"], created["public_key"]);
}

}  // namespace
}  // namespace cvbgp::test

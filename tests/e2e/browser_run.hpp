// The shared driver of the browser tests: the stand-in account service and
// the daemon on the case's own loopback address (support/loopback.hpp) with
// every file in a temporary folder, then one script of tests/e2e run by node
// with their addresses in its environment. The admin listener takes the
// case's port 0 (the script and the sign-in's callback need its address
// before the daemon starts); the stand-in takes port 0 and says which it got.
// The script's exit status is the test's verdict; its output goes to the
// test log, its screenshots below CVBGP_E2E_SCREENSHOTS/<script>.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/daemon.hpp"
#include "support/loopback.hpp"
#include "support/machine_slot.hpp"
#include "support/process.hpp"

namespace cvbgp::test::e2e {

using namespace std::chrono_literals;

struct BrowserRunOptions {
  std::string script;                    // "login.mjs", in tests/e2e
  bool oauth = true;                     // false: no oauth.client_id, sign-in off
  std::string account_name = "Local Operator";  // the stand-in account's profile name
  std::string extra_yaml;                       // more configuration sections (stubs' addresses)
  std::string admin_yaml;                       // more lines of the admin section, each indented by two spaces
  std::map<std::string, std::string> env;       // more for the script
  // The test file's: the daemon and the stand-in on the case's address 1,
  // the admin listener on its port 0. Ports 1 … 3 and the other addresses
  // are the test's.
  LoopbackNet net = LoopbackNet::kUnused;
  int bgp_port = -1;                            // the speaker's listening port; -1: none
  std::string rpki_url;                         // the ROA feed; empty: a closed port
  std::optional<std::string> state_text;        // written as the state file before the start
  std::map<std::string, std::string> daemon_env;  // more for the daemon (PATH with a fake tool)
  // The daemon starts when the script asks ("start daemon"), once its
  // browser is up, so that what the daemon does first is still to come.
  bool daemon_on_request = false;
};

// The port of the stand-in's "local trial sign-in on http://host:port" line,
// 0 when it has none.
inline std::uint16_t standin_listening_port(const std::string& out) {
  static constexpr std::string_view kSaid = "local trial sign-in on http://";
  const auto at = out.find(kSaid);
  if (at == std::string::npos) return 0;
  const auto end = out.find_first_of(" /\n", at + kSaid.size());
  const std::string host_port = out.substr(at + kSaid.size(), end - at - kSaid.size());
  const auto colon = host_port.rfind(':');
  if (colon == std::string::npos) return 0;
  const int port = std::atoi(host_port.c_str() + colon + 1);
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// An executable found on PATH, or empty.
inline std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Runs a script of tests/e2e to its end (killed after `limit`), doing what it
// asks on its output: "cvbgp-e2e <n>: <what>" lines, numbered so that each is
// done once, each answered by writing <n> to CVBGP_E2E_ACK. Returns the exit
// status, or nullopt when it was killed; its output is in `out`.
inline std::optional<int> run_e2e_script(const std::string& script, std::map<std::string, std::string> env,
                                         const std::function<void(const std::string&)>& on_request, std::string& out,
                                         std::chrono::seconds limit = 1080s) {
  hold_machine_slot(SlotKind::browser);
  const std::string node = find_on_path("node");
  EXPECT_FALSE(node.empty()) << "node is not on PATH (make test installs it)";
  const std::string e2e_dir = source_dir() + "/tests/e2e";
  EXPECT_TRUE(std::filesystem::exists(e2e_dir + "/node_modules/playwright-core"))
      << "tests/e2e/node_modules is missing: run scripts/e2e-deps.sh (make test does)";
  if (node.empty()) return std::nullopt;
  const std::string shots = std::string(CVBGP_E2E_SCREENSHOTS) + "/" + std::filesystem::path(script).stem().string();
  std::filesystem::create_directories(shots);
  env["CVBGP_E2E_SCREENSHOTS"] = shots;
  TempDir acks;
  env["CVBGP_E2E_ACK"] = acks.file("handled");
  Process run({.args = {node, e2e_dir + "/" + script}, .env = env, .workdir = e2e_dir});
  int handled = 0;
  std::optional<int> status;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!(status = run.wait(200ms)) && std::chrono::steady_clock::now() < end) {
    const std::string next = fmt::format("cvbgp-e2e {}: ", handled + 1);
    const std::string text = run.out();
    const auto at = text.find(next);
    if (at == std::string::npos || text.find('\n', at) == std::string::npos) continue;
    handled++;
    on_request(text.substr(at + next.size(), text.find('\n', at) - at - next.size()));
    // The script goes on once its request is done.
    std::ofstream(acks.file("handled")) << handled;
  }
  if (!status) run.signal(SIGKILL);
  out = run.out() + run.err();
  return status;
}

// Addresses for a script's records as envHosts in lib/harness.mjs takes them:
// the case's `hosts` (for CVBGP_E2E_HOSTS), which nothing of the case may
// bind, or hosts of a net that holds record data only.
inline std::string case_hosts(const CaseLoopback& loop, std::initializer_list<int> hosts) {
  std::string out;
  for (int host : hosts) out += (out.empty() ? "" : ",") + loop.address(host);
  return out;
}
inline std::string record_hosts(LoopbackNet net, int first, int count) {
  std::string out;
  for (int host = first; host < first + count; ++host) out += (out.empty() ? "" : ",") + record_address(net, host);
  return out;
}

class BrowserRun {
 public:
  explicit BrowserRun(BrowserRunOptions options) : options_(std::move(options)) {}

  // Starts the stand-in (when signing in) and the daemon; fails the test
  // with their output when either does not come up.
  void start() {
    ASSERT_NE(options_.net, LoopbackNet::kUnused) << "a browser run needs its test file's LoopbackNet";
    hold_machine_slot(SlotKind::browser);
    const CaseLoopback loop(options_.net);
    host_ = loop.address(1);
    const std::string& host = host_;
    admin_port_ = loop.port(0);
    std::string oauth_yaml;
    if (options_.oauth) {
      standin_ = std::make_unique<Process>(Process::Options{
          .args = {binary_dir() + "/cvbgp-oauth-standin", "-listen", fmt::format("{}:0", host), "-client-id",
                   "cv-bgp-e2e", "-client-secret", "e2e-client-secret", "-account-name", options_.account_name}});
      ASSERT_TRUE(standin_->wait_for_output("local trial sign-in on", kStartWait)) << standin_->err();
      standin_port_ = standin_listening_port(standin_->out());
      ASSERT_NE(standin_port_, 0) << standin_->out() << standin_->err();
      const std::string provider = standin_url();
      oauth_yaml = fmt::format(
          "oauth:\n  client_id: cv-bgp-e2e\n  client_secret: e2e-client-secret\n"
          "  auth_url: {0}/authorize\n  token_url: {0}/v1/oauth/token\n  userinfo_url: {0}/v1/account\n"
          "  callback_url: {1}/auth/callback\n",
          provider, base_url());
    }
    const std::string yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65550\n  router_id: {0}\n  listen_port: {4}\n"
        "admin:\n  listen: {0}:{1}\n{6}"
        "rpki:\n  validator_url: {5}\n"
        "{2}{3}",
        host, admin_port_, oauth_yaml, options_.extra_yaml, options_.bgp_port,
        options_.rpki_url.empty() ? fmt::format("http://{}:9/vrps.json", host) : options_.rpki_url, options_.admin_yaml);
    if (options_.state_text) {
      std::ofstream(daemon_files(dir_).at("CV_BGP_STATE")) << *options_.state_text;
    }
    yaml_ = yaml;
    if (!options_.daemon_on_request) start_the_daemon();
  }

  std::string base_url() const { return fmt::format("http://{}:{}", host_, admin_port_); }
  std::string standin_url() const {
    return standin_port_ ? fmt::format("http://{}:{}", host_, standin_port_) : std::string();
  }
  Process& daemon() { return *daemon_; }
  const TempDir& dir() const { return dir_; }

  // Runs the script to its end; the test fails unless it exits 0.
  void run_script() {
    std::map<std::string, std::string> env = {
        {"CVBGP_E2E_BASE", base_url()},
        {"CVBGP_E2E_STANDIN", standin_url()},
        {"CVBGP_E2E_USER", options_.account_name},
    };
    if (daemon_) env["CVBGP_E2E_DAEMON_PID"] = std::to_string(daemon_->pid());
    for (const auto& [k, v] : options_.env) env[k] = v;
    std::string out;
    const auto status = run_e2e_script(
        options_.script, env,
        [&](const std::string& what) {
          EXPECT_EQ(what, "start daemon") << "an unknown request";
          if (what == "start daemon" && !daemon_) start_the_daemon();
        },
        out);
    std::cout << out;
    EXPECT_EQ(status, std::optional<int>(0)) << options_.script << " failed:\n"
                                             << out << "\ndaemon:\n"
                                             << (daemon_ ? daemon_->err() : std::string());
  }

 private:
  void start_the_daemon() {
    daemon_ = start_daemon(dir_, yaml_, options_.daemon_env);
    ASSERT_TRUE(daemon_->wait_for_output("Central RR started", kStartWait)) << daemon_->err();
  }

  BrowserRunOptions options_;
  std::string host_;
  std::string yaml_;
  TempDir dir_;
  std::uint16_t admin_port_ = 0;
  std::uint16_t standin_port_ = 0;
  std::unique_ptr<Process> standin_;
  std::unique_ptr<Process> daemon_;
};

}  // namespace cvbgp::test::e2e

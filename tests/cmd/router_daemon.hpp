// The built daemon for the router tests: signed in like an operator, with an
// admin key (the control plane's own secret, named "control-plane-secret")
// that `admin.router_write_keys` may list, and a helper per request form.
#pragma once

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {

inline constexpr const char* kRouterTestAdminKey = "cvadm_router_tests_cp_s3cret";
inline constexpr const char* kRouterTestKeyName = "control-plane-secret";

class RouterDaemon {
 public:
  using Json = nlohmann::json;
  enum class As { operator_session, admin_key };

  struct Answer {
    int status = 0;
    Json body;
  };

  // `write_keys`: the admin.router_write_keys list.
  void start(std::vector<std::string> write_keys = {}) {
    write_keys_ = std::move(write_keys);
    launch();
  }

  // YAML sections added to the daemon's configuration; set before start().
  void set_extra_config(std::string yaml) { extra_config_ = std::move(yaml); }
  // Runs the daemon through `launcher` (see start_daemon); set before start().
  void set_launcher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

  void stop() {
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    EXPECT_EQ(daemon_->wait(std::chrono::seconds(30)), 0) << daemon_->err();
    logged_ += daemon_->err() + daemon_->out();
    daemon_.reset();
  }

  // The same files, the same port: the state file is read again.
  void restart() {
    stop();
    launch();
  }

  // As restart(), after SIGKILL: the daemon gets no chance to write anything.
  void kill_and_restart() {
    if (daemon_) {
      daemon_->signal(SIGKILL);
      EXPECT_EQ(daemon_->wait(std::chrono::seconds(30)), 128 + SIGKILL);
      logged_ += daemon_->err() + daemon_->out();
      daemon_.reset();
    }
    launch();
  }

  Answer call(std::string_view method, std::string_view target, const Json& body = nullptr,
              As as = As::operator_session, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    HttpConnection c(admin_port_, timeout);
    EXPECT_TRUE(c.connected());
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (as == As::operator_session)
      headers.emplace_back("Cookie", cookie_);
    else
      headers.emplace_back("X-CV-Admin-Key", kRouterTestAdminKey);
    auto r = c.request(method, target, headers, body.is_null() ? std::string() : body.dump());
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    return Answer{r->status, Json::parse(r->body, nullptr, false)};
  }

  // A router made through the API; its answer.
  Json create_router(const Json& body) {
    auto a = call("POST", "/api/routers", body);
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body;
  }

  // Everything the daemon wrote to its log so far, this run and earlier ones.
  std::string log() const { return logged_ + (daemon_ ? daemon_->err() + daemon_->out() : std::string()); }
  Process& process() { return *daemon_; }
  const TempDir& dir() const { return dir_; }
  std::string key_dir() const { return dir_.file("keys"); }
  std::string state_text() const {
    std::ifstream in(dir_.file("state.json"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::uint16_t port() const { return admin_port_; }

  ~RouterDaemon() { stop(); }

 private:
  void launch() {
    std::string keys = "[]";
    if (!write_keys_.empty()) keys = Json(write_keys_).dump();
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {8}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n  router_write_keys: {0}\n"
        "control_plane:\n  enabled: true\n  endpoint: {1}\n  secret: {2}\n"
        "oauth:\n  client_id: {3}\n  client_secret: {4}\n  auth_url: {5}\n  token_url: {6}\n  userinfo_url: {7}\n",
        keys, control_plane_.url(), kRouterTestAdminKey, provider_.options().client_id,
        provider_.options().client_secret, provider_.auth_url(), provider_.token_url(), provider_.userinfo_url(),
        record_address(LoopbackNet::kSharedFixtureRecords, 1));
    yaml += extra_config_;
    daemon_ = start_daemon(dir_, yaml, {}, launcher_);
    sign_in_to_bound_central(*daemon_, admin_port_, cookie_);
  }

  OAuthProvider provider_;
  HttpStub control_plane_;
  TempDir dir_;
  std::vector<std::string> write_keys_;
  std::string extra_config_;
  std::vector<std::string> launcher_;
  std::uint16_t admin_port_ = 0;
  std::string cookie_;
  std::string logged_;
  std::unique_ptr<Process> daemon_;
};

}  // namespace cvbgp::test

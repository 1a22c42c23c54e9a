// The built daemon in central mode on 127.0.0.1, with a test account service
// as its sign-in and a session cookie from the stand-in sign-in: the common
// start, call and stop of the tests that drive the daemon's API as a process.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {

struct CentralOptions {
  std::uint32_t asn = 65550;
  std::string router_id;
  int bgp_port = -1;       // -1: no BGP listener
  std::string extra_yaml;  // more configuration sections
  std::vector<std::string> launcher;  // see start_daemon()
  // The admin listener's address, on port 0; the test reaches it on 127.0.0.1.
  std::string admin_host = "127.0.0.1";
  std::map<std::string, std::string> env;  // beside the daemon's own files' variables
};

struct ApiAnswer {
  int status = 0;
  base::Json body;   // discarded when the text is no JSON
  std::string text;  // the body as it came
};

class SignedInCentral {
 public:
  // Starts the daemon and signs in; a failure is a test failure (check
  // HasFatalFailure() or started()) with the daemon's output.
  void start(const TempDir& dir, const CentralOptions& o) {
    using namespace std::chrono_literals;
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
        "admin:\n  listen: {3}:0\n"
        "oauth:\n  client_id: {4}\n  client_secret: {5}\n  auth_url: {6}\n  token_url: {7}\n  userinfo_url: {8}\n{9}",
        o.asn, o.router_id, o.bgp_port, o.admin_host, provider_.options().client_id, provider_.options().client_secret,
        provider_.auth_url(), provider_.token_url(), provider_.userinfo_url(), o.extra_yaml);
    daemon_ = start_daemon(dir, yaml, o.env, o.launcher);
    sign_in_to_bound_central(*daemon_, admin_port_, cookie_);
  }

  // One signed-in request; no answer is a test failure and status 0.
  ApiAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) const {
    auto r = http_request(admin_port_, method, target, {{"Cookie", cookie_}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    if (!r) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return {};
    }
    return {r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }

  // SIGTERM, then a clean exit expected; nothing when it never started.
  void stop() { stop_central(daemon_); }

  bool started() const { return daemon_ != nullptr; }
  std::string err() const { return daemon_ ? daemon_->err() : std::string(); }
  std::uint16_t admin_port() const { return admin_port_; }
  const std::string& cookie() const { return cookie_; }
  Process& process() { return *daemon_; }

 private:
  OAuthProvider provider_;
  std::unique_ptr<Process> daemon_;
  std::uint16_t admin_port_ = 0;
  std::string cookie_;
};

}  // namespace cvbgp::test

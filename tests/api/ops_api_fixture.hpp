// An admin server on loopback whose API guard admits requests carrying
// "X-Test-Admin: yes", for the tests of the policy, validation, community,
// summary and sync routes. Options are set before the server is built;
// prepare() runs before it listens (to hand it validators).
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/json.hpp"
#include "support/http_test_client.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api::testing {

struct OpsAnswer {
  int status = 0;
  base::Json body;
  std::string text;
};

inline Guards test_admin_guards() {
  Guards g = Guards::refuse_all();
  g.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (req.header("X-Test-Admin") != "yes") co_return http::error(http::Status::unauthorized, "authorization required");
    req.set_value("user", std::string("tester"));
    co_return co_await next();
  };
  return g;
}

class OpsApi {
 public:
  explicit OpsApi(const std::string& dir, test::AdminServerOptions options = {},
                  const std::function<void(Server&)>& prepare = {})
      : admin_(dir, listen_later(std::move(options))) {
    admin_.server().set_guards(test_admin_guards());
    if (prepare) prepare(admin_.server());
    admin_.start_listening();
  }

  OpsAnswer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    return raw(method, target, body.is_null() ? std::string() : body.dump());
  }
  OpsAnswer raw(std::string_view method, std::string_view target, const std::string& body) {
    auto r = test::http_request(admin_.port(), method, target,
                                {{"X-Test-Admin", "yes"}, {"Content-Type", "application/json"}}, body);
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    OpsAnswer a{r->status, base::Json(), r->body};
    if (!r->body.empty()) a.body = base::Json::parse(r->body, nullptr, false);
    return a;
  }

  test::RunningAdminServer& admin() { return admin_; }
  std::uint16_t port() const { return admin_.port(); }

 private:
  static test::AdminServerOptions listen_later(test::AdminServerOptions o) {
    o.listen = false;
    return o;
  }
  test::RunningAdminServer admin_;
};

// The state file's identity: every save renames a new file over it.
inline ino_t file_inode(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace cvbgp::api::testing

// An admin server (not listening) with one stored router, "rtr-1" named "mx",
// whose generated key logs in as "cv-bgp" to the fake Junos router on
// `address`. Header-only; the test links cvbgp_api.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "api/routers/router_routes.hpp"
#include "api/server.hpp"
#include "junos/keys.hpp"
#include "store/router.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/fake_router_record.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::test {

// Auto-confirm probes that give up within seconds.
inline routers::AutoConfirmTiming quick_confirm_timing() {
  return {.attempts = 2,
          .pause = std::chrono::milliseconds(20),
          .tcp_timeout = std::chrono::milliseconds(500),
          .connect_timeout = std::chrono::milliseconds(400),
          .check_timeout = std::chrono::seconds(2),
          .commit_timeout = std::chrono::seconds(2),
          .window_minute = std::chrono::minutes(1),
          .margin = std::chrono::seconds(15)};
}

class StoredRouterTest : public ::testing::Test {
 public:
  explicit StoredRouterTest(const std::string& address) : fake({.listen_v6 = false, .address = address}), address_(address) {}

  // A fixture that overrides this calls it first and stops on HasFatalFailure().
  void SetUp() override {
    auto made = fake_router_record(fake, dir.path().string() + "/keys", address_);
    ASSERT_TRUE(made) << made.error().message();
    admin.server().stores().routers.set(made->router);
  }

  // Auto-confirm probes that give up within seconds, for tests that lose the router on purpose.
  void confirm_fast() { admin.server().areas().routers->changes().set_timing(quick_confirm_timing()); }

  ScratchDir dir;
  RunningAdminServer admin{dir.path().string(), {.listen = false}};
  FakeRouter fake;

 private:
  std::string address_;
};

}  // namespace cvbgp::test

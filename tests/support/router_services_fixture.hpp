// The router services without an admin server: a router store with one
// router, "rtr-1" named "mx", whose generated key logs in as "cv-bgp" to the
// fake Junos router on `address`, and the access and guarded changes on it.
// Header-only; the test links cvbgp_routers.
#pragma once

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "junos/keys.hpp"
#include "routers/guarded_change.hpp"
#include "routers/router_access.hpp"
#include "routers/router_store.hpp"
#include "store/router.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/fake_router_record.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::test {

class RouterServicesTest : public ::testing::Test {
 public:
  explicit RouterServicesTest(const std::string& address)
      : fake({.listen_v6 = false, .address = address}), address_(address) {}

  // A fixture that overrides this calls it first and stops on HasFatalFailure().
  void SetUp() override {
    auto made = fake_router_record(fake, dir.path().string() + "/keys", address_);
    ASSERT_TRUE(made) << made.error().message();
    key = made->key;
    inventory.set(made->router);
  }

  ScratchDir dir;
  FakeRouter fake;
  junos::RouterKeyPair key;
  routers::RouterStore inventory;
  std::atomic<int> saves = 0;  // calls of the state-file save
  routers::RouterAccess access{
      {.store = inventory, .key_dir = dir.path().string() + "/keys", .save = [this] { ++saves; }}};
  routers::GuardedChanges guarded{access};

 private:
  std::string address_;
};

}  // namespace cvbgp::test

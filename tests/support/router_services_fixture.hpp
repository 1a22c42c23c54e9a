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
#include "support/scratch_dir.hpp"

namespace cvbgp::test {

class RouterServicesTest : public ::testing::Test {
 public:
  explicit RouterServicesTest(const std::string& address)
      : fake({.listen_v6 = false, .address = address}), address_(address) {}

  // A fixture that overrides this calls it first and stops on HasFatalFailure().
  void SetUp() override {
    auto pair = junos::generate_router_key(dir.path().string() + "/keys", "rtr-1", "mx");
    ASSERT_TRUE(pair) << pair.error().message();
    key = *pair;
    fake.add_account({.user = "cv-bgp", .authorized_keys = {pair->public_key}});
    fake.load_configuration({"set system host-name mx"});
    store::Router r;
    r.id = "rtr-1";
    r.name = "mx";
    r.host = address_;
    r.port = fake.port();
    r.key_path = pair->private_key_path;
    r.public_key = pair->public_key;
    inventory.set(r);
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

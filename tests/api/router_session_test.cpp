// The router session every router route goes through: the record's client,
// the refusals before any connection, a pin learned on first contact and
// kept against a router that presents another key.
#include <string>

#include <gtest/gtest.h>

#include "api/routers/router_routes.hpp"
#include "api/server.hpp"
#include "junos/keys.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

class RouterSession : public ::testing::Test {
 protected:
  // One key pair ties the two sides together: the fake accepts its public half for cv-bgp, and the
  // router record points to the private half. The record gets no host key fingerprint, so the
  // first session has no pin to compare.
  void SetUp() override {
    auto pair = junos::generate_router_key(dir.path().string() + "/keys", "rtr-1", "mx");
    ASSERT_TRUE(pair);
    key = *pair;
    fake.add_account({.user = "cv-bgp", .authorized_keys = {key.public_key}});
    store::Router r;
    r.id = "rtr-1";
    r.name = "mx";
    r.host = router_ip;
    r.port = fake.port();
    r.key_path = key.private_key_path;
    r.public_key = key.public_key;
    admin.server().stores().routers.set(r);
  }

  // The command's own success goes into the body, so the status tells whether with_router got as
  // far as the operation. seen_name is set first and stays empty if the operation never ran.
  http::Response show_version() {
    return admin.server().areas().routers->with_router("rtr-1", [&](junos::MX204& client, const store::Router& r) {
      seen_name = r.name;
      auto reply = client.run_command("show version");
      return http::json(base::Json{{"ok", reply.ok()}, {"user", client.config().username}});
    });
  }

  // The order matters: admin is built from dir and fake from router_ip, and destruction runs in
  // reverse, so the directory outlasts the server using it.
  test::ScratchDir dir;
  test::RunningAdminServer admin{dir.path().string(), {.listen = false}};
  const std::string router_ip = test::CaseLoopback(test::LoopbackNet::kApiRouterSession).address(1);
  test::FakeRouter fake{{.listen_v6 = false, .address = router_ip}};
  junos::RouterKeyPair key;
  std::string seen_name;
};

TEST_F(RouterSession, RefusesBeforeConnectingAndPinsOnFirstContact) {
  auto& routes = *admin.server().areas().routers;
  // The operation itself would answer ok, so a bad_request shows that it was not what answered.
  auto missing = routes.with_router("rtr-none", [](junos::MX204&, const store::Router&) { return http::empty(http::Status::ok); });
  EXPECT_EQ(missing.status, http::Status::bad_request);
  admin.server().stores().routers.update("rtr-1", [](store::Router& r) { r.key_path.clear(); });
  EXPECT_EQ(show_version().status, http::Status::bad_request);
  EXPECT_EQ(fake.connections(), 0);

  // An empty login user is the management user.
  admin.server().stores().routers.update("rtr-1", [&](store::Router& r) {
    r.key_path = key.private_key_path;
    r.ssh_user.clear();
  });
  auto first = show_version();
  ASSERT_EQ(first.status, http::Status::ok) << first.body;
  EXPECT_NE(first.body.find(R"("user":"cv-bgp")"), std::string::npos) << first.body;
  EXPECT_EQ(seen_name, "mx");
  // The fingerprint is saved in the router record, where the next session finds it.
  EXPECT_EQ(admin.server().stores().routers.get("rtr-1")->host_key_fp, fake.host_key_fingerprint());

  // Kept aside because the fake reports its new fingerprint after the rotation, and the refusal
  // must name both the pinned and the presented one.
  const std::string pinned = fake.host_key_fingerprint();
  fake.rotate_host_key();
  fake.clear_log();
  seen_name.clear();
  auto refused = show_version();
  EXPECT_EQ(refused.status, http::Status::bad_gateway);
  EXPECT_NE(refused.body.find(pinned), std::string::npos) << refused.body;
  EXPECT_NE(refused.body.find(fake.host_key_fingerprint()), std::string::npos) << refused.body;
  // The host key is compared before any login, so a router with another key sees no authentication
  // attempt.
  EXPECT_EQ(fake.auth_attempts(), 0);
  EXPECT_TRUE(seen_name.empty()) << "the operation ran without a connection";
  EXPECT_EQ(admin.server().stores().routers.get("rtr-1")->host_key_fp, pinned);
}

}  // namespace
}  // namespace cvbgp::api

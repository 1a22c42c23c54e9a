// The engine against a real sshd (tests/support/edge_host.hpp): host-key
// pinning at first contact, the test after the install command, a changed
// host key, and an IPv6 target.
#include <gtest/gtest.h>

#include "deploy/engine.hpp"
#include "deploy/install_command.hpp"
#include "support/edge_host.hpp"
#include "support/loopback.hpp"
#include "support/require_program.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::deploy {
namespace {

TEST(SshEdgeHost, PinsTheHostKeyAtFirstContactAndRefusesAnotherOne) {
  CVBGP_REQUIRE_PROGRAM(test::EdgeHost::sshd_installed(), "sshd");
  if (auto why = test::EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
  test::EdgeHost host(test::CaseLoopback(test::LoopbackNet::kDeployHostSshHost));
  ASSERT_TRUE(host.start()) << host.log();
  test::ScratchDir dir;
  std::vector<Deployment> updates;  // outlives the engine, whose end waits for its runs
  Engine engine;
  engine.key_dir = dir / "keys";
  engine.on_update = [&](const Deployment& d) { updates.push_back(d); };
  auto d = engine.new_deployment("Edge", "E137", "test host", host.address(), host.port(), "");
  ASSERT_TRUE(d) << d.error().message();
  updates.clear();

  // Not authorised yet: the login fails, but the host key is pinned first.
  const std::string first_key = host.host_key_fingerprint();
  ASSERT_TRUE(first_key.starts_with("SHA256:")) << first_key;
  auto refused = engine.test(d->id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("authentication"), std::string::npos) << refused.error().message();
  EXPECT_EQ(engine.get(d->id)->host_key_fp, first_key);
  EXPECT_EQ(engine.get(d->id)->status, "pending_key");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].host_key_fp, first_key);

  // The operator runs the install command on the host: the test passes.
  std::string out;
  ASSERT_EQ(host.run(install_command(*d), &out), 0) << out;
  auto facts = engine.test(d->id);
  ASSERT_TRUE(facts) << facts.error().message() << host.log();
  EXPECT_EQ(facts->hostname, host.hostname());
  EXPECT_EQ(facts->primary_ip, host.address());
  EXPECT_EQ(facts->arch, "x86_64");
  EXPECT_TRUE(facts->has_systemd);
  EXPECT_FALSE(facts->existing_install);
  EXPECT_FALSE(facts->existing_running);
  EXPECT_EQ(engine.get(d->id)->status, "ready");
  EXPECT_EQ(updates.size(), 2u);  // the facts; the pin was already there

  // The same host over IPv6, dialled as [::1]:port.
  auto v6 = engine.new_deployment("Edge v6", "E137v6", "test host", "::1", host.port(), "");
  ASSERT_TRUE(v6);
  ASSERT_EQ(host.run(install_command(*v6), &out), 0) << out;
  auto v6_facts = engine.test(v6->id);
  ASSERT_TRUE(v6_facts) << v6_facts.error().message();
  EXPECT_EQ(engine.get(v6->id)->host_key_fp, first_key);

  // A reinstalled host: every dial fails naming both keys; the pin stays.
  ASSERT_TRUE(host.new_host_key()) << host.log();
  const std::string second_key = host.host_key_fingerprint();
  ASSERT_NE(second_key, first_key);
  for (const auto& id : {d->id, v6->id, d->id}) {
    auto again = engine.test(id);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message().find("host key mismatch: pinned " + first_key + ", got " + second_key +
                                           " (host reinstalled? delete and re-create the deployment to re-pin)"),
              std::string::npos)
        << again.error().message();
    EXPECT_EQ(engine.get(id)->host_key_fp, first_key);
  }
}

}  // namespace
}  // namespace cvbgp::deploy

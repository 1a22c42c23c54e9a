// The start and the end of a test that runs the built daemon in central mode
// as a process: waiting until it serves and signing in, and at the end that it
// exits cleanly on SIGTERM (still answering, and never having logged a
// secret, where a test checks that).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {

// Waits for "Central RR started" and an answer on /health, then signs in with
// the stand-in: `cookie` becomes "bgp_session=...". A failure is a fatal test
// failure with the daemon's output (check HasFatalFailure()).
inline void sign_in_to_central(Process& daemon, std::uint16_t admin_port, std::string& cookie) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(daemon.wait_for_output("Central RR started", kStartWait)) << daemon.err();
  ASSERT_TRUE(eventually([&] { return http_request(admin_port, "GET", "/health").has_value(); }, kLineWait))
      << daemon.err();
  auto session = sign_in_with_standin(admin_port);
  ASSERT_TRUE(session) << daemon.err();
  cookie = "bgp_session=" + *session;
}

// For a daemon whose admin listener asks for port 0: `admin_port` becomes
// the port its "Admin API bound" line names (0 when none came, a fatal
// failure), then as sign_in_to_central().
inline void sign_in_to_bound_central(Process& daemon, std::uint16_t& admin_port, std::string& cookie) {
  admin_port = bound_port(daemon, "Admin API bound");
  ASSERT_NE(admin_port, 0) << "no \"Admin API bound\" line\n" << daemon.err();
  sign_in_to_central(daemon, admin_port, cookie);
}

// Still answering /health, exit status 0 on SIGTERM, and none of `secrets` in
// what it wrote.
inline void expect_clean_central_exit(Process& daemon, std::uint16_t admin_port,
                                      const std::vector<std::string>& secrets) {
  using namespace std::chrono_literals;
  auto health = http_request(admin_port, "GET", "/health");
  EXPECT_TRUE(health && health->status == 200) << daemon.err();
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
  const std::string logged = daemon.err() + daemon.out();
  for (const auto& s : secrets) EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr(s))) << "a secret was logged";
}

// SIGTERM, a clean exit expected, and the process dropped; nothing when it
// never started.
inline void stop_central(std::unique_ptr<Process>& daemon) {
  using namespace std::chrono_literals;
  if (!daemon) return;
  daemon->signal(SIGTERM);
  EXPECT_EQ(daemon->wait(30s), 0) << daemon->err();
  daemon.reset();
}

}  // namespace cvbgp::test

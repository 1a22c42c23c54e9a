// Runs the current test again in a network namespace of its own, for tests
// whose programs bind fixed ports on every address (an installed edge's 179,
// 8081, 9179): nothing else on the machine can take those ports there, nor
// be taken by them.
//
//   if (!test::in_own_net_namespace()) {
//     if (auto why = test::rerun_in_own_net_namespace(); !why.empty()) GTEST_SKIP() << why;
//     return;  // the run in the namespace reported its own failures here
//   }
//   ASSERT_TRUE(test::loopback_up());
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace cvbgp::test {

inline constexpr const char* kOwnNetNamespaceVariable = "CVBGP_TEST_IN_OWN_NETNS";

// True inside the run that rerun_in_own_net_namespace() started.
inline bool in_own_net_namespace() { return ::getenv(kOwnNetNamespaceVariable) != nullptr; }

// Runs this test alone under `unshare --net` and fails when it fails (or
// skips) there; "" when it ran, else why no namespace can be made here.
inline std::string rerun_in_own_net_namespace(std::chrono::seconds limit = std::chrono::seconds(1080)) {
  std::string out, err;
  if (Process::run({.args = {"/usr/bin/unshare", "--net", "/bin/true"}}, &out, &err, std::chrono::seconds(10)) != 0)
    return "unshare --net refused (CAP_NET_ADMIN needed): " + err;
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const auto filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  int status = Process::run(
      {.args = {"/usr/bin/unshare", "--net", self, filter}, .env = {{kOwnNetNamespaceVariable, "1"}}}, &out, &err,
      limit);
  EXPECT_EQ(status, 0) << "--- in the namespace:\n" << out << err;
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
  return "";
}

// A new network namespace starts with its loopback down.
inline bool loopback_up() {
  std::string out, err;
  return Process::run({.args = {"/usr/sbin/ip", "link", "set", "lo", "up"}}, &out, &err) == 0;
}

}  // namespace cvbgp::test

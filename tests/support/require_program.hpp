// Tests that need an outside program (a BGP peer, snmpd) skip where it is not
// installed. In CI (CI=true) every such program is installed on purpose, so a
// missing one is a fault of the set-up and fails the test instead of hiding it.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace cvbgp::test {

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace cvbgp::test

// Skips the test (fails it under CI=true) unless `available` holds; `what`
// names the program and is streamed into the message.
#define CVBGP_REQUIRE_PROGRAM(available, what)                                         \
  do {                                                                                 \
    if (!(available)) {                                                                \
      if (::cvbgp::test::in_ci()) FAIL() << what << " is not installed, and CI=true"; \
      GTEST_SKIP() << what << " is not installed";                                     \
    }                                                                                  \
  } while (0)

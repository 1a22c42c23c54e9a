#include "base/listen.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

TEST(ListenAddress, Table) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {":80", true, "", 80},          {"0.0.0.0:8081", true, "0.0.0.0", 8081}, {"[::]:179", true, "::", 179},
      {"", true, "", 80},             {"127.0.0.1", false, "", 0},             {"::1:80", false, "", 0},
      {"host:99999", false, "", 0},   {"[::1]80", false, "", 0},               {"localhost:9100", true, "localhost", 9100},
  };
  for (const auto& c : cases) {
    auto a = parse_listen_address(c.in);
    ASSERT_EQ(a.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(a->host, c.host) << c.in;
    EXPECT_EQ(a->port, c.port) << c.in;
  }
}

}  // namespace
}  // namespace cvbgp::base

// The checks of what reaches an SSH connection: hosts, ports and host-key pins.
#include "api/routers/router_requests.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace cvbgp::api {
namespace {

TEST(RouterChecks, HostsPortsAndPins) {
  struct HostCase {
    const char* host;
    bool ok;
  };
  // IP addresses must be bare, without zone suffix or brackets. Digits and dots that do not form a
  // full IPv4 address, such as 1.2.3, are refused and not taken as a host name.
  for (const auto& c : std::vector<HostCase>{{"192.0.2.1", true},
                                             {"2001:db8::1", true},
                                             {"mx1.pop-a.example.net", true},
                                             {"router1", true},
                                             {"fe80::1%eth0", false},
                                             {"[2001:db8::1]", false},
                                             {"1.2.3", false},
                                             {"-bad.example", false},
                                             {"a..b", false},
                                             {"host name", false},
                                             {"host;reboot", false},
                                             {"", false},
                                             {"x.example.", false}}) {
    EXPECT_EQ(check_router_host(c.host).has_value(), c.ok) << c.host;
  }
  // Port 0 passes along with 1 to 65535. The values are 64 bits wide, so 65536 and -1 arrive
  // unchanged and do not wrap into the range.
  for (auto [port, ok] : std::vector<std::pair<std::int64_t, bool>>{
           {0, true}, {1, true}, {22, true}, {65535, true}, {65536, false}, {-1, false}}) {
    EXPECT_EQ(check_router_port(port).has_value(), ok) << port;
  }
  // 43 characters are the unpadded base64 length of a 32-byte digest: 256 bits at 6 per character,
  // rounded up. One character more fails, be it = or A, and 42 plus an exclamation mark has the
  // right length but a character outside the alphabet.
  const std::string good = "SHA256:" + std::string(43, 'A');
  EXPECT_TRUE(check_host_key_fp(good));
  EXPECT_TRUE(check_host_key_fp("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"));
  for (const std::string& bad : {std::string("SHA256:short"), "MD5:" + std::string(43, 'A'), good + "=", good + "A",
                                 "SHA256:" + std::string(42, 'A') + "!", std::string("anything")})
    EXPECT_FALSE(check_host_key_fp(bad)) << bad;
}

}  // namespace
}  // namespace cvbgp::api

// CV_BGP_PEER_PORTS: the neighbours tests dial at a port of their own.
#include "cmd/cv-bgp/peer_ports.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/loopback.hpp"

namespace cvbgp::cmd {
namespace {

// Feeds parse_peer_ports texts of comma-separated address=port items and compares the resulting
// map, or the error, with what each text should give.
TEST(PeerPorts, ParsesAddressPortItems) {
  const test::CaseLoopback loop(test::LoopbackNet::kCmdPeerPorts);
  const std::string a = loop.address(1), b = loop.address(3);
  struct Case {
    std::string text;
    std::map<std::string, std::uint16_t, std::less<>> want;
  } cases[] = {
      {"", {}},
      {a + "=17901", {{a, 17901}}},
      {" " + a + " = 17901 , " + b + "=17903,", {{a, 17901}, {b, 17903}}},
      {"2001:DB8::1=1790", {{"2001:db8::1", 1790}}},
      {a + "=1," + a + "=2", {{a, 2}}},
  };
  // Blanks and a trailing comma are ignored, IPv6 addresses are keyed in lower case, and a
  // repeated address keeps its last port: "=1" then "=2" gives 2.
  for (const auto& c : cases) {
    auto got = parse_peer_ports(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// 0 and 65536 lie just outside the valid ports 1 to 65535; trailing text such as "17x" is refused,
// not cut to 17.
TEST(PeerPorts, RefusesWhatIsNotAnAddressAndAPort) {
  const std::string a = test::CaseLoopback(test::LoopbackNet::kCmdPeerPorts).address(1);
  for (const std::string& text :
       {a, a + "=", a + "=0", a + "=65536", a + "=17x", std::string("host=179"), std::string("=179"), a + "=-1",
        a + "=179;rm"}) {
    auto got = parse_peer_ports(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().message().starts_with("CV_BGP_PEER_PORTS: ")) << got.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::cmd

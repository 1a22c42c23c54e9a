// CV_BGP_PEER_PORTS: the neighbours tests dial at a port of their own.
#include "cmd/cv-bgp/peer_ports.hpp"

#include <gtest/gtest.h>

namespace cvbgp::cmd {
namespace {

TEST(PeerPorts, ParsesAddressPortItems) {
  struct Case {
    const char* text;
    std::map<std::string, std::uint16_t, std::less<>> want;
  } cases[] = {
      {"", {}},
      {"127.0.131.1=17901", {{"127.0.131.1", 17901}}},
      {" 127.0.131.1 = 17901 , 127.0.131.3=17903,", {{"127.0.131.1", 17901}, {"127.0.131.3", 17903}}},
      {"2001:DB8::1=1790", {{"2001:db8::1", 1790}}},
      {"127.0.131.1=1,127.0.131.1=2", {{"127.0.131.1", 2}}},
  };
  for (const auto& c : cases) {
    auto got = parse_peer_ports(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(PeerPorts, RefusesWhatIsNotAnAddressAndAPort) {
  for (const char* text : {"127.0.131.1", "127.0.131.1=", "127.0.131.1=0", "127.0.131.1=65536", "127.0.131.1=17x",
                           "host=179", "=179", "127.0.131.1=-1", "127.0.131.1=179;rm"}) {
    auto got = parse_peer_ports(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().message().starts_with("CV_BGP_PEER_PORTS: ")) << got.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::cmd

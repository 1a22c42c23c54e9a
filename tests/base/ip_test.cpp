#include "base/ip.hpp"

#include <gtest/gtest.h>

namespace cvbgp::base {
namespace {

TEST(PrefixParse, Table) {
  struct Case {
    const char* in;
    const char* want;  // nullptr = error
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.0.0.0/8"},
      {"10.1.2.3/8", "10.0.0.0/8"},  // host bits masked
      {"192.0.2.1/32", "192.0.2.1/32"},
      {"0.0.0.0/0", "0.0.0.0/0"},
      {"10.0.0.0/33", nullptr},
      {"10.0.0.0/-1", nullptr},
      {"10.0.0.0/", nullptr},
      {"10.0.0.0/08", nullptr},
      {"10.0.0.0", nullptr},
      {"10.0.0/8", nullptr},
      {"2001:DB8:0::1/32", "2001:db8::/32"},
      {"2001:db8::/129", nullptr},
      {"::/0", "::/0"},
      {" 10.0.0.0/8", nullptr},
      {"fe80::1%eth0/64", nullptr},
  };
  for (const auto& c : cases) {
    auto p = Prefix::parse(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.in;
    } else {
      ASSERT_TRUE(p.has_value()) << c.in << ": " << p.error().message();
      EXPECT_EQ(p->to_string(), c.want) << c.in;
    }
  }
}

TEST(PrefixContains, CoversAndFamilies) {
  auto p = *Prefix::parse("10.0.0.0/8");
  EXPECT_TRUE(p.contains(*Prefix::parse("10.1.0.0/16")));
  EXPECT_TRUE(p.contains(p));
  EXPECT_FALSE(p.contains(*Prefix::parse("0.0.0.0/0")));
  EXPECT_FALSE(p.contains(*Prefix::parse("11.0.0.0/16")));
  EXPECT_FALSE(p.contains(*Prefix::parse("::/0")));
  EXPECT_TRUE(p.contains(*IpAddress::parse("10.255.255.255")));
}

TEST(IpAddress, ParseAndFormat) {
  EXPECT_EQ(IpAddress::parse("192.0.2.1")->to_string(), "192.0.2.1");
  EXPECT_EQ(IpAddress::parse("2001:0db8:0000:0000:0000:0000:0000:0001")->to_string(), "2001:db8::1");
  EXPECT_FALSE(IpAddress::parse("192.0.2.256"));
  EXPECT_FALSE(IpAddress::parse("[::1]"));
  EXPECT_FALSE(IpAddress::parse(""));
  EXPECT_EQ(IpAddress::parse("192.0.2.1")->to_v4_mapped().to_string(), "::ffff:192.0.2.1");
  EXPECT_LT(*IpAddress::parse("10.0.0.1"), *IpAddress::parse("10.0.0.2"));
}

}  // namespace
}  // namespace cvbgp::base

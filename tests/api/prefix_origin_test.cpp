// The prefix forms of announce and withdraw: the canonical network and its
// family, IPv4-mapped prefixes, and the removal line of each originated kind
// in the router's own written form.
#include "api/routers/prefix_origin.hpp"

#include <gtest/gtest.h>

namespace cvbgp::api {
namespace {

// Host bits are cleared and text is put in canonical form before the family is decided, so an
// IPv4-mapped prefix comes out as IPv4 and gets the IPv4 list name.
TEST(AnnouncePrefixForms, ParsesToTheCanonicalNetworkOfItsFamily) {
  struct Case {
    std::string text, prefix;
    bool v6;
  };
  // A mapped prefix loses the 96 bits in front of the IPv4 address: /120 becomes /24, /128 becomes
  // /32 and /96 becomes /0. Plain ::/0 is not mapped and stays IPv6.
  const Case cases[] = {
      {"192.0.2.77/24", "192.0.2.0/24", false},
      {"\t2001:DB8:0::1/32 ", "2001:db8::/32", true},
      {"::ffff:192.0.2.0/120", "192.0.2.0/24", false},
      {"::ffff:192.0.2.9/128", "192.0.2.9/32", false},
      {"::ffff:0.0.0.0/96", "0.0.0.0/0", false},
      {"::/0", "::/0", true},
  };
  for (const auto& c : cases) {
    auto p = parse_announce_prefix(c.text);
    ASSERT_TRUE(p) << c.text << ": " << p.error().message();
    EXPECT_EQ(p->prefix, c.prefix) << c.text;
    EXPECT_EQ(p->is_ipv6, c.v6) << c.text;
    EXPECT_EQ(origin_list_name(p->is_ipv6), c.v6 ? "CORV6" : "CORV");
  }
  // Two messages are kept apart. Text without the address/length shape, or with a zone such as
  // %eth0, gets the CIDR hint; text with the shape but a bad value is just invalid. A mapped /95
  // is refused because 95 - 96 leaves no IPv4 length.
  const std::pair<std::string, std::string> bad[] = {
      {"::ffff:192.0.2.0/95", R"(invalid prefix "::ffff:192.0.2.0/95")"},
      {"192.0.2.0/", R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "192.0.2.0/"))"},
      {"/24", R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "/24"))"},
      {"192.0.2.0/24/1", R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "192.0.2.0/24/1"))"},
      {"fe80::1%eth0/64", R"(prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got "fe80::1%eth0/64"))"},
      {"1.2.3/24", R"(invalid prefix "1.2.3/24")"},
  };
  for (const auto& [text, error] : bad) {
    auto p = parse_announce_prefix(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().message(), error);
  }
}

TEST(AnnouncePrefixForms, WithdrawRemovesEachKindWhereTheRouterKeepsIt) {
  struct Case {
    junos::OriginatedRoute route;
    std::string line;
  };
  const Case cases[] = {
      {{"bgp-static", "192.0.2.0/24", ""}, "delete routing-options bgp-static route 192.0.2.0/24"},
      {{"discard", "192.0.2.1/24", ""}, "delete routing-options static route 192.0.2.1/24"},
      {{"reject", "2001:DB8::/32", "inet6.0"}, "delete routing-options rib inet6.0 static route 2001:DB8::/32"},
      {{"aggregate", "198.51.100.0/24", "inet.0"}, "delete routing-options rib inet.0 aggregate route 198.51.100.0/24"},
  };
  for (const auto& c : cases) {
    auto line = withdraw_command(c.route);
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
  // The table name goes into a configuration command, so one holding a semicolon yields an error
  // instead of a line.
  EXPECT_FALSE(withdraw_command({"bgp-static", "192.0.2.0/24", "inet.0;x"}));

  auto v6 = parse_announce_prefix("2001:db8::/32");
  auto discard = originate_commands(*v6, "discard");
  ASSERT_TRUE(discard);
  EXPECT_EQ(discard->at(0), "set routing-options rib inet6.0 static route 2001:db8::/32 discard");
  // An empty method falls back to bgp-static, while a non-empty one must match exactly, case
  // included.
  EXPECT_EQ(originate_commands(*v6, "")->at(0), "set routing-options rib inet6.0 bgp-static route 2001:db8::/32");
  EXPECT_EQ(originate_commands(*v6, "Discard").error().message(), R"(method must be bgp-static or discard (got "Discard"))");
}

}  // namespace
}  // namespace cvbgp::api

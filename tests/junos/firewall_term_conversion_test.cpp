#include "junos/firewall_term_conversion.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

FirewallFilterTerm protect_t1() {
  FirewallFilterTerm t{"inet", "PROTECT", "T1", {}, {}, {}};
  t.addresses["source-address"] = {"192.0.2.0/24", "198.51.100.0/24"};
  return t;
}

TEST(ConvertTermAddressesCommands, MovesAddressesIntoTheList) {
  auto t = protect_t1();
  auto got = convert_term_addresses_commands(t, "source-address", "CV-MGMT", t.addresses["source-address"]);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Lines{
                      "set policy-options prefix-list CV-MGMT 192.0.2.0/24",
                      "set policy-options prefix-list CV-MGMT 198.51.100.0/24",
                      "set firewall family inet filter PROTECT term T1 from source-prefix-list CV-MGMT",
                      "delete firewall family inet filter PROTECT term T1 from source-address 192.0.2.0/24",
                      "delete firewall family inet filter PROTECT term T1 from source-address 198.51.100.0/24",
                  }));
  auto plain = convert_term_addresses_commands(t, "address", "L", {"192.0.2.0/24"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)[1], "set firewall family inet filter PROTECT term T1 from prefix-list L");
  auto dest = convert_term_addresses_commands(t, "destination-address", "L", {"2001:db8::/32"});
  ASSERT_TRUE(dest.has_value());
  EXPECT_EQ((*dest)[1], "set firewall family inet filter PROTECT term T1 from destination-prefix-list L");
}

TEST(ConvertTermAddressesCommands, Refusals) {
  auto with_except = protect_t1();
  with_except.except_addresses["source-address"] = {"192.0.2.128/25"};
  auto hostile = protect_t1();
  hostile.term = "T1 then accept";
  struct Case {
    FirewallFilterTerm term;
    const char* field;
    const char* list;
    std::vector<std::string> addresses;
    const char* want;
  };
  const Case cases[] = {
      {protect_t1(), "source-address", "L", {}, "term PROTECT/T1 has no inline source-address entries to convert"},
      {protect_t1(), "bogus", "L", {}, "term PROTECT/T1 has no inline bogus entries to convert"},
      {with_except,
       "source-address",
       "L",
       {"192.0.2.0/24"},
       "term PROTECT/T1 has `except` entries on source-address \u2014 not safe to auto-convert"},
      {protect_t1(), "source-port", "L", {"22"}, "unsupported address field \"source-port\""},
      {protect_t1(), "source-address", "L x", {"192.0.2.0/24"}, "invalid prefix-list name \"L x\""},
      {protect_t1(), "source-address", "L", {"192.0.2.0/24\nset system"}, "term PROTECT/T1: invalid route lookup"},
      {hostile, "source-address", "L", {"192.0.2.0/24"}, "invalid term name"},
  };
  for (const auto& c : cases) {
    auto got = convert_term_addresses_commands(c.term, c.field, c.list, c.addresses);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
  // An exception on another field does not block this one.
  auto other = protect_t1();
  other.except_addresses["destination-address"] = {"10.0.0.0/8"};
  EXPECT_TRUE(convert_term_addresses_commands(other, "source-address", "L", {"192.0.2.0/24"}).has_value());
}

}  // namespace
}  // namespace cvbgp::junos

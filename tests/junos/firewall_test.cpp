#include "junos/firewall.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

const char* kFirewall =
    "set firewall filter PROTECT term T1 from source-address 192.0.2.0/24\n"
    "set firewall filter PROTECT term T1 then accept\n"
    "set firewall family inet6 filter V6 term a from next-header tcp\n"
    "set firewall family inet6 filter V6 term a then discard\n"
    "set firewall policer P1 if-exceeding bandwidth-limit 1m\n"
    "set firewall family inet filter PROTECT term T2 then   reject\n"
    "set firewall family inet6 filter PROTECT term T9 then accept\n"
    "set firewall filter EMPTY\n"
    "set firewall family inet\n";

TEST(ListFirewallFilters, FamiliesTermsAndLineCounts) {
  auto got = list_firewall_filters(kFirewall);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].family, "inet");
  EXPECT_EQ(got[0].name, "PROTECT");
  EXPECT_EQ(got[0].terms, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(got[0].lines, 3);
  EXPECT_EQ(got[1].family, "inet6");
  EXPECT_EQ(got[1].name, "V6");
  EXPECT_EQ(got[1].terms, (std::vector<std::string>{"a"}));
  EXPECT_EQ(got[1].lines, 2);
  EXPECT_EQ(got[2].family, "inet6");
  EXPECT_EQ(got[2].name, "PROTECT");
  EXPECT_EQ(got[3].name, "EMPTY");
  EXPECT_EQ(got[3].lines, 1);
  EXPECT_EQ(to_json(got[3]).dump(), R"({"family":"inet","name":"EMPTY","terms":null,"lines":1})");
}

TEST(ExtractFilterLines, RemaindersOfOneFilter) {
  EXPECT_EQ(extract_filter_lines(kFirewall, "inet", "PROTECT"),
            (std::vector<std::string>{"term T1 from source-address 192.0.2.0/24", "term T1 then accept",
                                      "term T2 then reject"}));
  EXPECT_TRUE(extract_filter_lines(kFirewall, "inet", "EMPTY").empty());
  EXPECT_EQ(extract_filter_lines(kFirewall, "inet6", "PROTECT"), (std::vector<std::string>{"term T9 then accept"}));
}

TEST(ParseFilterAttachments, SingleFilterLinesOfTheFamilyOnly) {
  const char* text =
      "set interfaces xe-0/0/0 unit 100 family inet filter input PROTECT\n"
      "set interfaces xe-0/0/0 unit 100 family inet filter output PROTECT\n"
      "set interfaces xe-0/0/1 unit 0 family inet filter input-list PROTECT\n"
      "set interfaces xe-0/0/2 unit 0 family inet6 filter input PROTECT\n"
      "set interfaces xe-0/0/3 unit 0 family inet filter input PROTECT extra\n"
      "set interfaces xe-0/0/4 unit 0 family inet filter input OTHER\n"
      "set interfaces xe-0/0/0 unit 100 family inet filter input PROTECT\n";
  auto got = parse_filter_attachments(text, "inet", "PROTECT");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_json(got[0]).dump(), R"({"interface":"xe-0/0/0.100","direction":"input"})");
  EXPECT_EQ(got[1].direction, "output");
  EXPECT_EQ(got[2].interface, "xe-0/0/0.100");  // a repeated line repeats
}

TEST(ParseFirewallTerms, AddressesExceptionsAndPrefixLists) {
  const char* text =
      "set firewall filter PROTECT term T1 from source-address 192.0.2.0/24\n"
      "set firewall filter PROTECT term T1 from source-address 198.51.100.0/24\n"
      "set firewall filter PROTECT term T1 from source-address 192.0.2.128/25 except\n"
      "set firewall filter PROTECT term T1 from protocol tcp\n"
      "set firewall filter PROTECT term T2 from protocol udp\n"
      "set firewall family inet6 filter V6 term a from prefix-list CORV except\n"
      "set firewall family inet6 filter V6 term a from destination-address 2001:db8::/32\n"
      "set firewall filter PROTECT term T3 from address 203.0.113.1/32\n"
      "set firewall filter PROTECT term T3 from source-port 22\n";
  auto got = parse_firewall_terms(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].term, "T1");
  EXPECT_EQ(got[0].family, "inet");
  EXPECT_EQ(got[0].addresses.at("source-address"), (std::vector<std::string>{"192.0.2.0/24", "198.51.100.0/24"}));
  EXPECT_EQ(got[0].except_addresses.at("source-address"), (std::vector<std::string>{"192.0.2.128/25"}));
  EXPECT_TRUE(got[0].prefix_lists.empty());
  EXPECT_EQ(got[1].family, "inet6");
  EXPECT_EQ(got[1].filter, "V6");
  EXPECT_EQ(got[1].prefix_lists.at("prefix-list"), (std::vector<std::string>{"CORV"}));
  EXPECT_TRUE(got[1].except_addresses.empty());
  EXPECT_EQ(got[2].term, "T3");
  EXPECT_EQ(to_json(got[1]).dump(),
            R"({"family":"inet6","filter":"V6","term":"a","addresses":{"destination-address":["2001:db8::/32"]},)"
            R"("prefix_lists":{"prefix-list":["CORV"]}})");
}

}  // namespace
}  // namespace cvbgp::junos

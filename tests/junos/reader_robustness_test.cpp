// Router text is outside input: the readers must take anything without
// failing or reading out of bounds (the sanitizers watch), and keep the
// shape promises their callers rely on.
#include <gtest/gtest.h>

#include <random>

#include "junos/bridge_domains.hpp"
#include "junos/firewall.hpp"
#include "junos/interface_addresses.hpp"
#include "junos/interface_descriptions.hpp"
#include "junos/isis.hpp"
#include "junos/originated_routes.hpp"

namespace cvbgp::junos {
namespace {

// Lines of keywords the readers look for, cut short at random places, with
// stray bytes, quotes and carriage returns.
std::string random_text(std::mt19937& rng) {
  static const char* words[] = {"set",
                                "firewall",
                                "family",
                                "inet",
                                "inet6",
                                "filter",
                                "term",
                                "from",
                                "except",
                                "source-address",
                                "prefix-list",
                                "interfaces",
                                "unit",
                                "0",
                                "lo0",
                                "address",
                                "iso",
                                "bridge-domains",
                                "vlan-id",
                                "bridge",
                                "routing-options",
                                "rib",
                                "static",
                                "route",
                                "discard",
                                "aggregate",
                                "description",
                                "\"",
                                "a.b",
                                "10.0.0.1/32",
                                "input",
                                "output",
                                "Interface",
                                "IS-IS",
                                "\r",
                                "\t",
                                "\xff"};
  std::uniform_int_distribution<int> nlines(0, 20), nwords(0, 12), word(0, std::size(words) - 1), byte(0, 255),
      coin(0, 9);
  std::string text;
  for (int l = nlines(rng); l > 0; --l) {
    for (int w = nwords(rng); w > 0; --w) {
      text += coin(rng) == 0 ? std::string(1, static_cast<char>(byte(rng))) : words[word(rng)];
      text += coin(rng) == 0 ? "  " : " ";
    }
    text += '\n';
  }
  return text;
}

TEST(ReaderRobustness, RandomTextNeverBreaksAReader) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng);
    for (const auto& a : parse_isis_adjacencies(text)) ASSERT_NE(a.interface.find('.'), std::string::npos);
    for (const auto& n : parse_isis_interfaces(text)) ASSERT_NE(n.name.find('.'), std::string::npos);
    auto lo = parse_loopback_iso(text);
    ASSERT_EQ(lo.loopback.find('/'), std::string::npos);
    parse_bridge_domains(text);
    parse_bridge_ports(text);
    for (const auto& a : parse_interface_addresses(text)) ASSERT_TRUE(a.family == "inet" || a.family == "inet6");
    for (const auto& [key, route] : parse_originated_routes(text)) ASSERT_EQ(key, canonical_cidr(route.raw));
    for (const auto& f : list_firewall_filters(text)) {
      ASSERT_GT(f.lines, 0);
      for (const auto& line : extract_filter_lines(text, f.family, f.name)) ASSERT_FALSE(line.empty());
      for (const auto& a : parse_filter_attachments(text, f.family, f.name))
        ASSERT_TRUE(a.direction == "input" || a.direction == "output");
    }
    for (const auto& t : parse_firewall_terms(text))
      ASSERT_FALSE(t.addresses.empty() && t.except_addresses.empty() && t.prefix_lists.empty());
    parse_interface_descriptions(text);
  }
}

}  // namespace
}  // namespace cvbgp::junos

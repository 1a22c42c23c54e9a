/*
 * Checks the Junos configuration text generated for a router's session to an edge, and the text
 * that removes it again. Parameters go in as a struct and the result is split into lines, which
 * are then checked by position, by count or by exact match. Positions and counts are deliberate: a
 * line added to or taken from the generator shifts them, and the numbers here must follow.
 */
#include "bgp/junos_peering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace cvbgp::bgp {
namespace {

// The text must end in a newline. std::getline drops that terminator, so it adds no empty last
// element, and the size equals the number of lines a router would read.
std::vector<std::string> lines_of(const std::string& text) {
  EXPECT_TRUE(text.ends_with('\n'));
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The smallest useful input: BFD, FlowSpec and the authentication key are left at their defaults,
// and each test switches on what it needs.
EdgePeeringParams params() {
  EdgePeeringParams p;
  p.edge_ip = "192.0.2.10";
  p.edge_short_name = "HOU";
  p.asn = 65550;
  p.router_name = "MX204";
  p.router_ip = "192.0.2.1";
  return p;
}

// Matches whole lines only, so text that merely appears inside a longer line does not count.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// 65535 is the last ASN that fits two octets and keeps the plain form. From 65536 on, the value
// becomes a target community with an L after the ASN.
TEST(JunosPeering, CommunityForms) {
  EXPECT_EQ(junos_community(65535, 100), "65535:100");
  EXPECT_EQ(junos_community(65536, 100), "target:65536L:100");
  EXPECT_EQ(junos_community(65550, 666), "target:65550L:666");
}

TEST(JunosPeering, OptionalBlocks) {
  auto bare = lines_of(generate_junos_config(params()));
  EXPECT_EQ(bare.size(), 61u);
  EXPECT_EQ(bare[0], "# " + std::string(44, '='));
  EXPECT_FALSE(has(bare, "# BFD"));
  EXPECT_FALSE(has(bare, "# --- FlowSpec ---"));
  EXPECT_TRUE(has(bare, "set policy-options community CV-CUSTOMER members target:65550L:100"));

  auto p = params();
  p.bfd = p.flowspec = true;
  p.auth_key = "s3cret";
  auto full = lines_of(generate_junos_config(p));
  // The 12 lines above the bare 61 come from the three options together. BFD values not set by the
  // caller show up as interval 1000 and multiplier 3.
  EXPECT_EQ(full.size(), 73u);
  EXPECT_EQ(full[30], "set protocols bgp group CV-EDGE-RR bfd-liveness-detection minimum-interval 1000");
  EXPECT_EQ(full[31], "set protocols bgp group CV-EDGE-RR bfd-liveness-detection multiplier 3");
  EXPECT_EQ(full[27], "set protocols bgp group CV-EDGE-RR neighbor 192.0.2.10 authentication-key \"s3cret\"");
  EXPECT_EQ(full[72], "# show route advertising-protocol bgp 192.0.2.10");

  p.bfd_interval = 300;
  p.bfd_multiplier = 5;
  auto tuned = lines_of(generate_junos_config(p));
  EXPECT_EQ(tuned[30], "set protocols bgp group CV-EDGE-RR bfd-liveness-detection minimum-interval 300");
  EXPECT_EQ(tuned[31], "set protocols bgp group CV-EDGE-RR bfd-liveness-detection multiplier 5");
}

// A value can neither add a line nor leave its quoted string.
TEST(JunosPeering, HostileValuesStayInTheirPlace) {
  auto p = params();
  p.edge_short_name = "X\"; delete protocols\nset system root-authentication";
  p.router_name = "R1\ndelete interfaces";
  p.auth_key = "k\\\"\nx";
  auto lines = lines_of(generate_junos_config(p));
  // 62 is the bare 61 plus the authentication key line, so the newlines inside the values have
  // added none.
  EXPECT_EQ(lines.size(), 62u);
  // The quote is escaped and the newline is removed without a space in its place, which is why
  // "protocols" and "set" run together.
  EXPECT_TRUE(has(lines, "set protocols bgp group CV-EDGE-RR description \"Corvane X\\\"; delete protocolsset system "
                         "root-authentication Edge RR\""));
  EXPECT_TRUE(has(lines, "# Router: R1delete interfaces"));
  // The key holds a backslash, a quote, a newline and an x. The first two each gain a backslash,
  // the newline goes, and the x follows directly.
  EXPECT_TRUE(has(lines, "set protocols bgp group CV-EDGE-RR neighbor 192.0.2.10 authentication-key \"k\\\\\\\"x\""));
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("delete")) << line;
}

// The delete text needs only the router name, for its heading, and the edge address. The group
// goes first, and the policy objects follow down to the last community.
TEST(JunosPeering, DeleteText) {
  auto lines = lines_of(generate_junos_delete_config("MX204", "192.0.2.10"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "# Tear down iBGP session for MX204");
  EXPECT_EQ(lines[1], "delete protocols bgp group CV-EDGE-RR");
  EXPECT_EQ(lines[8], "delete policy-options community CV-NO-EXPORT");
}

}  // namespace
}  // namespace cvbgp::bgp

#include <functional>

#include <gtest/gtest.h>

#include "routerbgp/intent.hpp"

namespace cvbgp::routerbgp {
namespace {

Upstream upstream(std::string name, std::string policy, std::string v4, std::string v6 = "") {
  Upstream u;
  u.name = std::move(name);
  u.policy_name = std::move(policy);
  u.peer_asn = 64600;
  u.neighbor_v4 = std::move(v4);
  u.neighbor_v6 = std::move(v6);
  return u;
}

Peer peer(std::string name, std::uint32_t asn, std::vector<std::string> v4 = {}) {
  Peer p;
  p.name = std::move(name);
  p.kind = "customer";
  p.asn = asn;
  p.neighbors_v4 = std::move(v4);
  return p;
}

struct Case {
  const char* what;
  std::function<void(Intent&)> change;
  const char* want;  // nullptr: passes
};

// Each case changes a copy of `start`; messages never echo a key.
template <std::size_t N>
void run_cases(const Case (&cases)[N], const Intent& start) {
  for (const auto& c : cases) {
    Intent intent = start;
    c.change(intent);
    auto r = intent.validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().message(), c.want) << c.what;
      EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << c.what;
    }
  }
}

TEST(Validate, Table) {
  const Case cases[] = {
      {"empty intent", [](Intent&) {}, nullptr},
      {"policy name with capitals, digits, - and _",
       [](Intent& i) { i.upstreams.push_back(upstream("A", "TRANSIT_A-1", "192.0.2.1")); }, nullptr},
      {"lower-case policy name",
       [](Intent& i) { i.upstreams.push_back(upstream("A", "transit-a", "192.0.2.1")); },
       R"(upstream "A": policy_name must be [A-Z0-9_-])"},
      {"empty policy name is reported first",
       [](Intent& i) { i.upstreams.push_back(upstream("A", "", "bad")); }, R"(upstream "A": policy_name required)"},
      {"peer asn 0",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.upstreams[0].peer_asn = 0;
       },
       R"(upstream "A": peer_asn required)"},
      {"only an IPv6 neighbour", [](Intent& i) { i.upstreams.push_back(upstream("A", "T", "", "2001:db8::1")); },
       nullptr},
      {"no neighbour", [](Intent& i) { i.upstreams.push_back(upstream("A", "T", "")); },
       R"(upstream "A": at least one neighbor required)"},
      {"neighbour with a length", [](Intent& i) { i.upstreams.push_back(upstream("A", "T", "192.0.2.1/32")); },
       R"(upstream A: invalid neighbor IP "192.0.2.1/32")"},
      {"neighbour with a zone", [](Intent& i) { i.upstreams.push_back(upstream("A", "T", "", "fe80::1%eth0")); },
       R"(upstream A: invalid neighbor IP "fe80::1%eth0")"},
      {"prepend counts 1 and 8",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.upstreams[0].prepends = {{"P1", "^1$", 1}, {"P8", "^8$", 8}};
       },
       nullptr},
      {"prepend count 0",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.upstreams[0].prepends = {{"P0", "^1$", 0}};
       },
       R"(upstream "A": prepend count must be 1-8)"},
      {"prepend count 9",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.upstreams[0].prepends = {{"P9", "^1$", 9}};
       },
       R"(upstream "A": prepend count must be 1-8)"},
      {"address under an upstream and a peer",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.peers.push_back(peer("B", 64500, {"192.0.2.1"}));
       },
       "neighbor 192.0.2.1 claimed by both upstream A and peer B"},
      {"address twice in one peer",
       [](Intent& i) { i.peers.push_back(peer("B", 64500, {"192.0.2.1", "192.0.2.1"})); },
       "neighbor 192.0.2.1 claimed by both peer B and peer B"},
      {"one IPv6 address in two spellings is not detected",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "", "2001:db8::a"));
         i.peers.push_back(peer("B", 64500));
         i.peers[0].neighbors_v6 = {"2001:DB8::A"};
       },
       nullptr},
      {"peer asn 0", [](Intent& i) { i.peers.push_back(peer("B", 0)); }, R"(peer "B": asn required)"},
      {"bad kind",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers[0].kind = "transit";
       },
       R"(peer "B": kind must be customer|peer)"},
      {"two peers with one ASN",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers.push_back(peer("C", 64500));
       },
       "AS64500 used by both B and C (per-AS policies collide)"},
      {"an upstream may share a peer's ASN",
       [](Intent& i) {
         i.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
         i.upstreams[0].peer_asn = 64500;
         i.peers.push_back(peer("B", 64500));
       },
       nullptr},
      {"export mode in capitals",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers[0].export_mode = "FULL";
       },
       R"(peer "B": bad export_mode "FULL")"},
      {"import prefix /33",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers[0].import_v4 = {{.prefix = "192.0.2.0/33"}};
       },
       R"(peer "B": bad import prefix "192.0.2.0/33")"},
      {"import prefix without length",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers[0].import_v6 = {{.prefix = "192.0.2.0"}};
       },
       R"(peer "B": bad import prefix "192.0.2.0")"},
      {"import prefix with host bits",
       [](Intent& i) {
         i.peers.push_back(peer("B", 64500));
         i.peers[0].import_v4 = {{.prefix = "192.0.2.1/24"}};
       },
       nullptr},
      {"upstream failure wins over a peer failure",
       [](Intent& i) {
         i.peers.push_back(peer("B", 0));
         i.upstreams.push_back(upstream("A", "", "192.0.2.1"));
       },
       R"(upstream "A": policy_name required)"},
      {"prefix list without name", [](Intent& i) { i.prefix_lists.push_back({.name = ""}); },
       "prefix list with empty name"},
      {"prefix list with a bad entry",
       [](Intent& i) { i.prefix_lists.push_back({.name = "CORV", .prefixes = {"10.0.0.0/8", "10.0.0.0/40"}}); },
       R"(prefix list CORV: bad prefix "10.0.0.0/40")"},
  };
  run_cases(cases, Intent{});
}

// Operator text that reaches configuration lines may not end its value and
// add configuration of its own.
TEST(Validate, RefusesTextThatCouldBreakOutOfItsValue) {
  const Case cases[] = {
      {"newline in an upstream description",
       [](Intent& i) { i.upstreams[0].description = "Transit\nset system root-authentication plain-text-password"; },
       R"(upstream "A": description must not hold a double quote, a backslash or a control character)"},
      {"quote in an upstream name",
       [](Intent& i) { i.upstreams[0].name = "A\" authentication-key \"x"; },
       R"(upstream "A\" authentication-key \"x": name must not hold a double quote, a backslash or a control character)"},
      {"quote in an MD5 key (not echoed)", [](Intent& i) { i.upstreams[0].md5_v6 = "se\"cret"; },
       R"(upstream "A": md5_v6 must not hold a double quote, a backslash or a control character)"},
      {"backslash in an MD5 key", [](Intent& i) { i.peers[0].md5 = "secret\\"; },
       R"(peer "B": md5 must not hold a double quote, a backslash or a control character)"},
      {"carriage return in a peer description", [](Intent& i) { i.peers[0].description = "B\rC"; },
       R"(peer "B": description must not hold a double quote, a backslash or a control character)"},
      {"blank in an export community", [](Intent& i) { i.upstreams[0].export_communities = {"A B"}; },
       R"(upstream "A": invalid export community "A B": only letters, digits and . _ - : / + @ are allowed)"},
      {"quote in an external policy", [](Intent& i) { i.upstreams[0].external_policy_v4 = "X\""; },
       R"(upstream "A": invalid external_policy_v4 "X\"": only letters, digits and . _ - : / + @ are allowed)"},
      {"brackets in an export prefix list", [](Intent& i) { i.upstreams[0].export_prefix_list_v6 = "[A"; },
       R"(upstream "A": invalid export_prefix_list_v6 "[A": only letters, digits and . _ - : / + @ are allowed)"},
      {"blank in a prepend name", [](Intent& i) { i.upstreams[0].prepends = {{"P Q", "^1$", 1}}; },
       R"(upstream "A": invalid prepend name "P Q": only letters, digits and . _ - : / + @ are allowed)"},
      {"quote in a prepend expression", [](Intent& i) { i.upstreams[0].prepends = {{"P", "^1\" x", 1}}; },
       R"(upstream "A": prepend regex must not hold a double quote, a backslash or a control character)"},
      {"blank in a prefix list name", [](Intent& i) { i.prefix_lists.push_back({.name = "MY LIST"}); },
       R"(prefix list "MY LIST": invalid name "MY LIST": only letters, digits and . _ - : / + @ are allowed)"},
      {"prefix list name beginning with -", [](Intent& i) { i.prefix_lists.push_back({.name = "-X"}); },
       R"(prefix list "-X": invalid name "-X": begins with "-")"},
      {"ordinary texts pass",
       [](Intent& i) {
         i.upstreams[0].description = "Transit A (10G) o'neil";
         i.upstreams[0].md5_v4 = "$9$abc.DEF-/x";
         i.upstreams[0].prepends = {{"PREPEND-TRANSIT", "^64500 .*$", 2}};
         i.upstreams[0].export_communities = {"CUSTOMER_ROUTES", "BLACKHOLE"};
         i.upstreams[0].external_policy_v6 = "MY-EXPORT-6";
         i.peers[0].description = "Cust B";
       },
       nullptr},
  };
  Intent start;
  start.upstreams.push_back(upstream("A", "T", "192.0.2.1"));
  start.peers.push_back(peer("B", 64500, {"192.0.2.2"}));
  run_cases(cases, start);
}

}  // namespace
}  // namespace cvbgp::routerbgp

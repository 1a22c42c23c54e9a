// Defined sets: what each kind of entry matches, and which entries are refused.
#include <random>

#include <gtest/gtest.h>

#include "policy_test_support.hpp"
#include "speaker/policy/as_path_pattern.hpp"
#include "speaker/policy/compiled_set.hpp"

namespace cvbgp::speaker::policy {
namespace {
// Neighbour sets and prefix sets both compile to this table, so the helper serves both. For any
// other kind std::get throws. The result refers into the compiled set, which has to stay alive
// while the table is used.
const PrefixTable& table_of(const CheckedSet& s) { return std::get<PrefixTable>(*s.compiled); }

// A zero bound means "not given". A missing lower bound becomes the entry's own length. A missing
// upper bound becomes 32 for IPv4 when a lower bound is given, and the entry's own length when
// neither is.
TEST(PolicyPrefixSet, MaskLengthRanges) {
  auto set = compile_set(prefix_set("p", {
                                             {"192.0.2.0/24", 0, 0},       // exactly /24
                                             {"198.51.100.0/22", 0, 24},   // /22../24
                                             {"10.0.0.0/8", 16, 24},       // /16../24
                                             {"172.16.0.0/12", 20, 0},     // /20..32
                                             {"2001:db8::/32", 0, 48},     // /32../48
                                             {"0.0.0.0/0", 0, 0},          // the default route only
                                         }));
  ASSERT_TRUE(set) << set.error().message();
  struct Case {
    const char* route;
    bool match;
  };
  const Case cases[] = {
      {"192.0.2.0/24", true},      {"192.0.2.0/25", false},     {"192.0.0.0/23", false},
      {"198.51.100.0/22", true},   {"198.51.101.0/24", true},   {"198.51.103.128/25", false},
      {"198.51.104.0/24", false},  {"10.0.0.0/8", false},       {"10.1.0.0/16", true},
      {"10.255.255.0/24", true},   {"10.1.1.0/25", false},      {"172.16.0.0/16", false},
      {"172.31.255.255/32", true}, {"172.32.0.0/20", false},    {"2001:db8::/32", true},
      {"2001:db8:ffff::/48", true}, {"2001:db8::/49", false},   {"2001:db9::/48", false},
      {"0.0.0.0/0", true},         {"::/0", false},             {"203.0.113.0/24", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table_of(*set).matches(prefix(c.route)), c.match) << c.route;
}

TEST(PolicyPrefixSet, AgreesWithAPlainScanOverManyEntries) {
  // Entries added in random order at many lengths, some on the same network.
  std::mt19937 rng(7);
  auto random_prefix = [&](int low, int high) {
    const int length = std::uniform_int_distribution<int>(low, high)(rng);
    // A small address space, so that entries and routes overlap often.
    const std::uint32_t bits = (10u << 24) | (rng() & 0x0003FF00u);
    return base::Prefix(base::IpAddress::v4(bits), length);
  };
  // Keeps each entry as it was drawn, for a slow but obvious check against the compiled table.
  struct Plain {
    base::Prefix prefix;
    int low, high;
  };
  std::vector<Plain> plain;
  std::vector<PrefixSetEntry> entries;
  for (int i = 0; i < 2000; ++i) {
    const auto p = random_prefix(8, 24);
    // The lower bound starts at the prefix length or up to 2 above it, and the upper bound adds at
    // most 3 more. The largest possible value is 24 + 2 + 3 = 29, so every range is valid, and no
    // bound is zero, which would change its meaning.
    const int low = p.length() + static_cast<int>(rng() % 3);
    const int high = low + static_cast<int>(rng() % 4);
    plain.push_back({p, low, high});
    entries.push_back({p.to_string(), static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(high)});
  }
  auto set = compile_set(prefix_set("many", entries));
  ASSERT_TRUE(set) << set.error().message();
  int matched = 0;
  for (int i = 0; i < 5000; ++i) {
    // Routes go up to /28 while entry prefixes stop at /24, so many lookups have to find a shorter
    // entry that covers them.
    const auto route = random_prefix(8, 28);
    bool expected = false;
    // A single fitting entry is enough. Several entries can share a network with different ranges,
    // so a table that kept only one of them would disagree with this scan.
    for (const auto& e : plain)
      expected = expected || (e.prefix.contains(route) && e.low <= route.length() && route.length() <= e.high);
    ASSERT_EQ(table_of(*set).matches(PrefixKey::from(route)), expected) << route.to_string();
    matched += expected;
  }
  EXPECT_GT(matched, 100);  // the draw is not all misses
}

TEST(PolicyPrefixSet, EntriesListedWithHostBitsCleared) {
  auto set = compile_set(prefix_set("p", {{"192.0.2.77/24", 0, 26}}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->definition.prefixes.front().prefix, "192.0.2.0/24");
  EXPECT_TRUE(table_of(*set).matches(prefix("192.0.2.64/26")));
}

// One bad entry refuses the entire set, and the message has to say which set and which entry. The
// rows cover bounds below the prefix length, above 32 and in the wrong order, values of the wrong
// kind, and an empty name or pattern.
TEST(PolicySets, RefusedEntriesNameTheSet) {
  struct Case {
    DefinedSet set;
    const char* error;
  };
  const Case cases[] = {
      {prefix_set("customer-x-prefixes", {{"10.0.0.0/33", 0, 0}}),
       "prefix set customer-x-prefixes: invalid prefix \"10.0.0.0/33\""},
      {prefix_set("p", {{"192.0.2.0/24", 0, 16}}),
       "prefix set p: prefix \"192.0.2.0/24\": mask length 16 is below the prefix length 24"},
      {prefix_set("p", {{"192.0.2.0/24", 20, 28}}),
       "prefix set p: prefix \"192.0.2.0/24\": mask length 20 is below the prefix length 24"},
      {prefix_set("p", {{"192.0.2.0/24", 0, 33}}), "prefix set p: prefix \"192.0.2.0/24\": mask length 33 exceeds 32"},
      {prefix_set("p", {{"192.0.2.0/24", 28, 26}}),
       "prefix set p: prefix \"192.0.2.0/24\": mask length range 28..26 is empty"},
      {prefix_set("", {}), "prefix set: empty name"},
      {set_of(DefinedSetType::prefix, "p", {"192.0.2.0/24"}), "prefix set p: entries of a prefix set go in prefixes"},
      {set_of(DefinedSetType::neighbor, "n", {"10.0.0.1", "peer-a"}), "neighbor set n: invalid neighbor \"peer-a\""},
      {set_of(DefinedSetType::community, "c", {"65000:100000"}), "community set c: invalid community \"65000:100000\""},
      {set_of(DefinedSetType::community, "c", {"65550:1:1"}), "community set c: invalid community \"65550:1:1\""},
      {set_of(DefinedSetType::large_community, "l", {"65000:1"}),
       "large community set l: invalid large community \"65000:1\""},
      {set_of(DefinedSetType::as_path, "a", {"_65001(\\$"}), "as-path set a: invalid pattern \"_65001(\\$\""},
      {set_of(DefinedSetType::as_path, "a", {""}), "as-path set a: empty pattern"},
  };
  for (const auto& c : cases) {
    auto r = compile_set(c.set);
    ASSERT_FALSE(r) << c.error;
    // Only the start of the message is compared, so further detail after it doesn't break the
    // test.
    EXPECT_TRUE(r.error().message().starts_with(c.error)) << r.error().message();
  }
}

TEST(PolicyNeighborSet, AddressesAndPrefixes) {
  auto set = compile_set(set_of(DefinedSetType::neighbor, "n", {"10.0.0.1/32", "192.0.2.0/28", "2001:db8::1"}));
  ASSERT_TRUE(set) << set.error().message();
  for (auto [a, match] : {std::pair{"10.0.0.1", true}, {"10.0.0.2", false}, {"192.0.2.15", true},
                          {"192.0.2.16", false}, {"2001:db8::1", true}, {"2001:db8::2", false}}) {
    EXPECT_EQ(table_of(*set).contains(address(a)), match) << a;
  }
  // A set without entries is valid and matches nothing. Treating it as "no condition" would let
  // every neighbour through.
  auto empty = compile_set(set_of(DefinedSetType::neighbor, "none", {}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(table_of(*empty).contains(address("10.0.0.1")));
}

// Values are compared as numbers and not as text. 65550:1:3 and 65550:1:331 share their beginning
// with the entry 65550:1:33 but must not match it.
TEST(PolicyCommunitySets, ExactValues) {
  auto large = compile_set(set_of(DefinedSetType::large_community, "l", {"65550:1:33", "65550:2:0"}));
  auto standard = compile_set(set_of(DefinedSetType::community, "c", {"65000:100", "no-export"}));
  ASSERT_TRUE(large);
  ASSERT_TRUE(standard);
  const auto& l = std::get<ValueSet<LargeCommunity>>(*large->compiled);
  const auto& c = std::get<ValueSet<Community>>(*standard->compiled);
  for (auto [text, match] : {std::pair{"65550:1:33", true}, {"65550:1:331", false}, {"65550:1:3", false},
                             {"65550:2:0", true}, {"6555:1:33", false}}) {
    EXPECT_EQ(l.contains(*LargeCommunity::parse(text)), match) << text;
  }
  // The well-known name no-export stands for 65535:65281, so an entry given by name has to match
  // the numeric value.
  for (auto [text, match] : {std::pair{"65000:100", true}, {"65000:1000", false}, {"65535:65281", true}}) {
    EXPECT_EQ(c.contains(*parse_community(text)), match) << text;
  }
}

// An underscore matches the start of the path, its end or the gap between two AS numbers. That is
// why _65001$ finds 65001 as a whole number but not within 165001, and why ^65001_ also matches a
// path of just 65001.
TEST(PolicyAsPathPattern, MatchesTheFlattenedPath) {
  struct Case {
    const char* pattern;
    std::vector<std::uint32_t> path;
    bool match;
  };
  // In ^64500_.*_65001$ each underscore needs a boundary of its own. The path 64500 65001 has only
  // one between its numbers, so it doesn't match, while 64500 1 2 65001 does. An empty path is
  // matched by ^$.
  const Case cases[] = {
      {"_65001$", {65001}, true},
      {"_65001$", {64500, 65001}, true},
      {"_65001$", {65001, 64500}, false},
      {"_65001$", {165001}, false},
      {"_65001$", {650011}, false},
      {"_65001$", {}, false},
      {"^65001_", {65001, 64500}, true},
      {"^65001_", {64500, 65001}, false},
      {"^65001_", {65001}, true},
      {"^65001$", {65001}, true},
      {"^65001$", {65001, 65001}, false},
      {"_65001_", {64500, 65001, 64501}, true},
      {"_65001_", {64500, 165001}, false},
      {"_64500_65001_", {1, 64500, 65001, 2}, true},
      {"_64500_65001_", {64500, 2, 65001}, false},
      {"^$", {}, true},
      {"^$", {1}, false},
      // Regular expressions beyond whole numbers.
      {"_6500[0-9]$", {64500, 65003}, true},
      {"_6500[0-9]$", {64500, 165003}, false},
      {"^64500_.*_65001$", {64500, 1, 2, 65001}, true},
      {"^64500_.*_65001$", {64500, 65001}, false},
      {"65001", {165001}, true},  // no boundary asked for
  };
  for (const auto& c : cases) {
    auto p = AsPathPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern << ": " << p.error().message();
    EXPECT_EQ(p->matches(path_of(c.path)), c.match) << c.pattern << " on " << path_of(c.path).to_string();
  }
}

// Segment borders vanish and the members of a set follow in their stored order, so this path reads
// 64500 65001 65002. A pattern can therefore reach across from the sequence into the set, and only
// 65002 counts as the end of the path.
TEST(PolicyAsPathPattern, SetsFlattenIntoThePath) {
  AsPath p;
  p.segments.push_back({AsSegmentType::sequence, {64500}});
  p.segments.push_back({AsSegmentType::set, {65001, 65002}});
  EXPECT_TRUE(AsPathPattern::compile("_65002$")->matches(p));
  EXPECT_TRUE(AsPathPattern::compile("_64500_65001_")->matches(p));
  EXPECT_TRUE(AsPathPattern::compile("_65001_")->matches(p));
  EXPECT_FALSE(AsPathPattern::compile("_65001$")->matches(p));
}

}  // namespace
}  // namespace cvbgp::speaker::policy

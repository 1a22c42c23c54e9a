#include "policy/rpki_roa_index.hpp"

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

ValidationResult check(const RoaIndex& index, std::string_view prefix, std::uint32_t origin) {
  auto p = base::Prefix::parse(prefix);
  EXPECT_TRUE(p) << prefix;
  return p ? index.validate(*p, origin) : ValidationResult::error;
}

struct Case {
  const char* name;
  std::vector<ROA> roas;
  const char* route;
  std::uint32_t origin;
  ValidationResult want;
};

TEST(RoaIndex, ValidatesRouteOrigins) {
  const std::vector<Case> cases = {
      {"exact prefix, right origin", {{64496, "192.0.2.0/24", 24}}, "192.0.2.0/24", 64496, ValidationResult::valid},
      {"invalid by origin", {{64496, "192.0.2.0/24", 24}}, "192.0.2.0/24", 64497, ValidationResult::invalid},
      {"invalid by length", {{64496, "192.0.2.0/24", 24}}, "192.0.2.0/25", 64496, ValidationResult::invalid},
      {"within max length", {{64496, "192.0.0.0/16", 24}}, "192.0.2.0/24", 64496, ValidationResult::valid},
      {"beyond max length", {{64496, "192.0.0.0/16", 23}}, "192.0.2.0/24", 64496, ValidationResult::invalid},
      {"not covered", {{64496, "192.0.2.0/24", 24}}, "198.51.100.0/24", 64496, ValidationResult::not_found},
      {"less specific than every ROA",
       {{64496, "192.0.2.0/28", 28}},
       "192.0.2.0/24",
       64496,
       ValidationResult::not_found},
      {"max length absent is the ROA's own length",
       {{64496, "192.0.2.0/24", 0}},
       "192.0.2.0/24",
       64496,
       ValidationResult::valid},
      {"max length absent refuses longer",
       {{64496, "192.0.2.0/24", 0}},
       "192.0.2.0/25",
       64496,
       ValidationResult::invalid},
      {"max length below the prefix length",
       {{64496, "192.0.2.0/24", 16}},
       "192.0.2.0/24",
       64496,
       ValidationResult::valid},
      {"max length beyond the family", {{64496, "192.0.2.0/24", 99}}, "192.0.2.1/32", 64496, ValidationResult::valid},
      {"any of several ROAs for one prefix",
       {{64496, "192.0.2.0/24", 24}, {64497, "192.0.2.0/24", 24}},
       "192.0.2.0/24",
       64497,
       ValidationResult::valid},
      {"several ROAs, none matches",
       {{64496, "192.0.2.0/24", 24}, {64497, "192.0.2.0/24", 24}},
       "192.0.2.0/24",
       64498,
       ValidationResult::invalid},
      {"covering ROA allows what the exact one does not",
       {{64496, "192.0.2.0/24", 23}, {64496, "192.0.0.0/16", 28}},
       "192.0.2.0/24",
       64496,
       ValidationResult::valid},
      {"host bits of the route are ignored",
       {{64496, "192.0.2.0/24", 24}},
       "192.0.2.1/24",
       64496,
       ValidationResult::valid},
      {"AS 0 ROA never validates", {{0, "192.0.2.0/24", 24}}, "192.0.2.0/24", 0, ValidationResult::invalid},
      {"AS 0 ROA beside a real one",
       {{0, "192.0.0.0/16", 24}, {64496, "192.0.2.0/24", 24}},
       "192.0.2.0/24",
       64496,
       ValidationResult::valid},
      {"sibling ROA does not cover",
       {{64496, "192.0.2.0/25", 25}, {64497, "192.0.0.0/16", 16}},
       "192.0.2.128/25",
       64496,
       ValidationResult::invalid},
      {"deep sibling chain is skipped to the covering root",
       {{64499, "10.0.0.0/8", 32}, {64496, "10.1.0.0/16", 32}, {64496, "10.1.2.0/24", 32}, {64496, "10.1.2.0/28", 32}},
       "10.2.0.0/16",
       64499,
       ValidationResult::valid},
      {"default route ROA", {{64496, "0.0.0.0/0", 0}}, "0.0.0.0/0", 64496, ValidationResult::valid},
      {"IPv6 in another case", {{64496, "2001:db8::/32", 48}}, "2001:DB8:1::/48", 64496, ValidationResult::valid},
      {"IPv6 beyond max length", {{64496, "2001:db8::/32", 48}}, "2001:db8:1::/49", 64496, ValidationResult::invalid},
      {"families do not cover each other", {{64496, "::/0", 128}}, "192.0.2.0/24", 64496, ValidationResult::not_found},
      {"unparsable ROA prefix covers nothing",
       {{64496, "192.0.2.0/33", 24}},
       "192.0.2.0/24",
       64496,
       ValidationResult::not_found},
      {"no ROAs", {}, "192.0.2.0/24", 64496, ValidationResult::not_found},
  };
  for (const Case& c : cases) {
    auto index = RoaIndex::build(c.roas);
    EXPECT_EQ(to_string(check(index, c.route, c.origin)), to_string(c.want)) << c.name;
    EXPECT_EQ(index.roa_count(), c.roas.size()) << c.name;
  }
}

// Cross-checks the tree against a plain reading of RFC 6811 over a mixed set
// of nested and disjoint prefixes in both families.
TEST(RoaIndex, AgreesWithAScanOverEveryRoa) {
  std::vector<ROA> roas;
  const char* prefixes[] = {"10.0.0.0/8",  "10.0.0.0/16", "10.0.0.0/24", "10.0.1.0/24", "10.1.0.0/16", "10.1.128.0/17",
                            "11.0.0.0/8",  "10.0.0.0/9",  "10.128.0.0/9", "2001:db8::/32", "2001:db8::/48",
                            "2001:db8:1::/48", "2001:db9::/32", "0.0.0.0/1", "::/1"};
  std::uint32_t asn = 64496;
  for (const char* p : prefixes) {
    roas.push_back({asn++ % 3 + 64496, p, 0});
    roas.push_back({asn++ % 3 + 64496, p, 26 + static_cast<int>(asn % 30)});
  }
  auto index = RoaIndex::build(roas);
  const char* routes[] = {"10.0.0.0/24", "10.0.0.128/25", "10.0.2.0/24", "10.1.200.0/24", "10.200.0.0/16",
                          "11.1.0.0/16", "12.0.0.0/8",    "10.0.0.0/8",  "2001:db8::/48", "2001:db8:1:2::/64",
                          "2001:db8:2::/48", "2001:dba::/32", "128.0.0.0/1", "8000::/1", "10.0.1.7/32"};
  for (const char* r : routes) {
    auto route = *base::Prefix::parse(r);
    for (std::uint32_t origin = 64496; origin < 64500; ++origin) {
      bool covered = false, matched = false;
      for (const ROA& roa : roas) {
        auto p = *base::Prefix::parse(roa.prefix);
        if (p.family() != route.family() || !p.contains(route)) continue;
        covered = true;
        int max = std::clamp(roa.max_length, p.length(), p.address().bits());
        matched = matched || (roa.asn == origin && route.length() <= max);
      }
      auto want = matched ? ValidationResult::valid : covered ? ValidationResult::invalid : ValidationResult::not_found;
      EXPECT_EQ(to_string(index.validate(route, origin)), to_string(want)) << r << " from " << origin;
    }
  }
}

}  // namespace
}  // namespace cvbgp::policy

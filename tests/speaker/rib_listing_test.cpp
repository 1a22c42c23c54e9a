// Listings that stop: prefix order across the batches a listing is built
// in, the caller's stop, cancellation, and a table that changes while it is
// listed (the lock is not held while the caller looks at a destination).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "rib_harness.hpp"

namespace cvbgp::speaker {
namespace {

Attributes listing_attrs(const char* next_hop) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence, {64500}}}};
  a.next_hop = ip(next_hop);
  a.local_pref = 100;
  return a;
}

class RibListing : public testing::Test {
 protected:
  void SetUp() override {
    h.up("10.0.0.2", {.asn = 65000, .client = true});
    h.up("10.0.0.3", {.asn = 65000, .client = true});
    // Far more destinations than one batch, announced in a shuffled order,
    // nested: /16s, the /24s inside them, and a few /32s.
    for (int a = 0; a < 24; ++a) {
      keys.push_back(pfx(fmt::format("10.{}.0.0/16", a).c_str()));
      for (int b = 0; b < 256; ++b) keys.push_back(pfx(fmt::format("10.{}.{}.0/24", a, b).c_str()));
      keys.push_back(pfx(fmt::format("10.{}.7.9/32", a).c_str()));
    }
    keys.push_back(pfx("0.0.0.0/0"));
    auto shuffled = keys;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (std::size_t i = 0; i < shuffled.size(); i += 50) {
      std::vector<PrefixKey> part(shuffled.begin() + static_cast<std::ptrdiff_t>(i),
                                  shuffled.begin() + static_cast<std::ptrdiff_t>(std::min(shuffled.size(), i + 50)));
      h.announce("10.0.0.2", part, listing_attrs("10.0.0.2"));
    }
    // The second peer sends every other /24 of 10.3.0.0/16.
    std::vector<PrefixKey> some;
    for (int b = 0; b < 256; b += 2) some.push_back(pfx(fmt::format("10.3.{}.0/24", b).c_str()));
    h.announce("10.0.0.3", some, listing_attrs("10.0.0.3"));
    h.rib().wait_idle();
    // expected() gives the keys as they stand here, so they must be in PrefixKey order for the
    // element by element comparison with a listing.
    std::sort(keys.begin(), keys.end());
  }

  // Collects the prefixes list_each() hands out. With `stop_after` 0 it does not stop the walk;
  // otherwise the callback returns false once that many are stored, so the destination that
  // reaches the limit is still in the result.
  std::vector<std::string> each(const ListPathRequest& r, std::size_t stop_after = 0) {
    std::vector<std::string> out;
    auto result = h.rib().list_each(r, [&](Destination&& d) {
      out.push_back(d.prefix);
      return stop_after == 0 || out.size() < stop_after;
    });
    EXPECT_TRUE(result) << result.error().message();
    return out;
  }

  // The expected listing: `keys` that `keep` takes, as text.
  template <typename F>
  std::vector<std::string> expected(F keep) const {
    std::vector<std::string> out;
    for (const auto& k : keys)
      if (keep(k)) out.push_back(k.to_string());
    return out;
  }

  // Declared before `h`, which is given its address: members are destroyed in reverse order, so
  // the harness goes before the policy.
  AcceptAll policy;
  rib_test::RibHarness h{&policy};
  std::vector<PrefixKey> keys;
};

TEST_F(RibListing, PrefixOrderAcrossBatches) {
  struct Case {
    const char* name;
    ListPathRequest request;
    std::function<bool(const PrefixKey&)> keep;
  };
  const auto inside = [](const char* p) {
    return [outer = *base::Prefix::parse(p)](const PrefixKey& k) { return outer.contains(k.to_prefix()); };
  };
  const Case cases[] = {
      {"global", ListPathRequest{}, [](const PrefixKey&) { return true; }},
      {"more-specific",
       ListPathRequest{.lookup = PathLookup{"10.2.0.0/15", LookupType::more_specific}},
       inside("10.2.0.0/15")},
      {"covering",
       ListPathRequest{.lookup = PathLookup{"10.4.7.9/32", LookupType::covering}},
       [](const PrefixKey& k) { return k.to_prefix().contains(*base::Prefix::parse("10.4.7.9/32")); }},
      {"adj-in of the second peer",
       ListPathRequest{.table = TableType::adj_in, .neighbor = "10.0.0.3", .include_filtered = true},
       [](const PrefixKey& k) {
         return k.length == 24 && k.bytes[0] == 10 && k.bytes[1] == 3 && k.bytes[2] % 2 == 0;
       }},
  };
  for (const auto& c : cases) {
    const auto want = c.keep ? expected(c.keep) : std::vector<std::string>{};
    EXPECT_EQ(each(c.request), want) << c.name;
    auto whole = h.rib().list(c.request);
    ASSERT_TRUE(whole) << c.name;
    std::vector<std::string> listed;
    for (const auto& d : *whole) listed.push_back(d.prefix);
    EXPECT_EQ(listed, want) << c.name << ": list() and list_each() differ";
  }
  auto shared = h.list(ListPathRequest{.lookup = PathLookup{"10.3.4.0/24", LookupType::exact}});
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].paths.size(), 2u) << "a destination's paths come together";
}

TEST_F(RibListing, StopsWhenTheCallerHasEnough) {
  const auto all = expected([](const PrefixKey&) { return true; });
  // The counts fall on and next to 512 and 4608, which is nine times 512, and all stay under the
  // 6193 keys, so it is the caller's stop that ends each walk.
  for (std::size_t take : {1u, 10u, 511u, 512u, 513u, 4608u, 4609u, 6000u}) {
    auto got = each(ListPathRequest{}, take);
    ASSERT_EQ(got.size(), take);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << "the first " << take << " in prefix order";
  }
  int calls = 0;
  bool cancel = false;
  auto r = h.rib().list_each(
      ListPathRequest{},
      [&](Destination&&) {
        // True only after the fifth call: a sixth would set it back to false. The walk thus has to
        // ask between the two, and since the callback returns true, only `cancel` can end it
        // early.
        cancel = ++calls == 5;
        return true;
      },
      [&] { return cancel; });
  EXPECT_TRUE(r);
  EXPECT_EQ(calls, 5) << "cancelled after the fifth";
}

// The walk calls back with the lock released: the caller can wait for the
// RIB to apply an UPDATE, and a destination withdrawn meanwhile is not
// handed out.
TEST_F(RibListing, TableChangesWhileListed) {
  std::vector<std::string> got;
  auto r = h.rib().list_each(ListPathRequest{}, [&](Destination&& d) {
    if (got.empty()) {
      h.withdraw("10.0.0.2", {pfx("10.23.200.0/24"), pfx("10.23.7.9/32")});
      h.announce("10.0.0.2", {pfx("10.23.7.0/24")}, listing_attrs("10.0.0.9"));
      h.rib().wait_idle();
    }
    got.push_back(d.prefix);
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(std::ranges::count(got, "10.23.200.0/24"), 0);
  EXPECT_EQ(std::ranges::count(got, "10.23.7.9/32"), 0);
  EXPECT_EQ(std::ranges::count(got, "10.23.7.0/24"), 1);
  EXPECT_EQ(got.size(), keys.size() - 2);
  EXPECT_TRUE(std::ranges::is_sorted(got, [](const std::string& a, const std::string& b) {
    return pfx(a.c_str()) < pfx(b.c_str());
  }));
}

TEST_F(RibListing, PeerRemovedDuringTheWalkEndsItsTable) {
  std::size_t seen = 0;
  auto r = h.rib().list_each(
      ListPathRequest{.table = TableType::adj_in, .neighbor = "10.0.0.2", .include_filtered = true},
      [&](Destination&&) {
        if (seen++ == 0) {
          h.rib().remove_peer(ip("10.0.0.2"));
          h.rib().wait_idle();
        }
        return true;
      });
  EXPECT_TRUE(r);
  // A full walk would see all 6193 keys, as this peer sent each of them. How far the walk gets
  // after the removal is left open, and ending early is no error.
  EXPECT_LT(seen, keys.size());
}

}  // namespace
}  // namespace cvbgp::speaker

/*
 * Checks the prefix trie in two ways: fixed tables over eight nested IPv4 and IPv6 prefixes, and
 * random inserts and erases compared with a std::map. Two helpers turn a walk into a list of
 * texts, so the fixed tests also check the order of visits, with the shortest covering prefix
 * first. The random test gathers its walks in sets and checks only which keys were visited,
 * against containment tests on every key of the map.
 */
#include "speaker/rib/prefix_trie.hpp"

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speaker_test_values.hpp"

namespace cvbgp::speaker {
namespace {

std::vector<std::string> more_specific(const PrefixTrie<int>& t, const char* q) {
  std::vector<std::string> out;
  t.visit_more_specific(pfx(q), [&](const PrefixKey& k, const int&) { out.push_back(k.to_string()); });
  return out;
}

std::vector<std::string> covering(const PrefixTrie<int>& t, const char* q) {
  std::vector<std::string> out;
  t.visit_covering(pfx(q), [&](const PrefixKey& k, const int&) { out.push_back(k.to_string()); });
  return out;
}

class PrefixTrieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.2.0.0/16", "192.0.2.0/24", "0.0.0.0/0",
                          "2001:db8::/32", "2001:db8:1::/48"})
      trie.get_or_insert(pfx(p)) = 1;
  }
  PrefixTrie<int> trie;
};

TEST_F(PrefixTrieTest, LookupsTable) {
  struct Case {
    const char* query;
    std::vector<std::string> more, cover;
  };
  const Case cases[] = {
      {"10.0.0.0/8", {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.2.0.0/16"}, {"0.0.0.0/0", "10.0.0.0/8"}},
      {"10.1.0.0/16", {"10.1.0.0/16", "10.1.2.0/24"}, {"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16"}},
      {"10.1.2.128/25", {}, {"0.0.0.0/0", "10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24"}},
      {"10.0.0.0/7", {"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "10.2.0.0/16"}, {"0.0.0.0/0"}},
      {"11.0.0.0/8", {}, {"0.0.0.0/0"}},
      {"2001:db8::/32", {"2001:db8::/32", "2001:db8:1::/48"}, {"2001:db8::/32"}},
      {"2001:db8:1:2::/64", {}, {"2001:db8::/32", "2001:db8:1::/48"}},
      {"::/0", {"2001:db8::/32", "2001:db8:1::/48"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(more_specific(trie, c.query), c.more) << c.query;
    EXPECT_EQ(covering(trie, c.query), c.cover) << c.query;
  }
}

TEST_F(PrefixTrieTest, EraseKeepsTheRest) {
  EXPECT_EQ(trie.size(), 8u);
  EXPECT_TRUE(trie.erase(pfx("10.1.0.0/16")));
  EXPECT_FALSE(trie.erase(pfx("10.1.0.0/16")));
  EXPECT_FALSE(trie.erase(pfx("10.3.0.0/16")));
  EXPECT_EQ(trie.size(), 7u);
  EXPECT_EQ(trie.find(pfx("10.1.0.0/16")), nullptr);
  ASSERT_NE(trie.find(pfx("10.1.2.0/24")), nullptr);
  EXPECT_EQ(more_specific(trie, "10.0.0.0/8"),
            (std::vector<std::string>{"10.0.0.0/8", "10.1.2.0/24", "10.2.0.0/16"}));
  // A family never sees the other.
  EXPECT_EQ(trie.find(pfx("::/0")), nullptr);
}

// Random inserts and erases checked against a sorted map and brute-force walks.
TEST(PrefixTrieRandom, AgreesWithBruteForce) {
  std::mt19937 rng(42);
  PrefixTrie<int> trie;
  std::map<PrefixKey, int> model;
  auto random_key = [&] {
    bool v6 = rng() % 4 == 0;
    std::uint8_t bytes[16] = {};
    // Few distinct leading bytes so that prefixes nest often.
    bytes[0] = static_cast<std::uint8_t>(v6 ? 0x20 : 10);
    bytes[1] = static_cast<std::uint8_t>(rng() % 4);
    bytes[2] = static_cast<std::uint8_t>(rng() % 4);
    for (int i = 3; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
    // Lengths run from 0 to the family's full 32 or 128 bits, so default routes can come up too.
    int len = static_cast<int>(rng() % (v6 ? 129 : 33));
    return PrefixKey::from_wire(v6, static_cast<std::uint8_t>(len), bytes);
  };
  for (int step = 0; step < 20000; ++step) {
    PrefixKey k = random_key();
    if (rng() % 3 == 0) {
      // map::erase returns the number removed, 0 or 1, which makes it comparable with the trie's
      // bool.
      EXPECT_EQ(trie.erase(k), model.erase(k) == 1);
    } else {
      int v = static_cast<int>(rng());
      trie.get_or_insert(k) = v;
      model[k] = v;
    }
  }
  ASSERT_EQ(trie.size(), model.size());
  for (const auto& [k, v] : model) {
    const int* got = trie.find(k);
    ASSERT_NE(got, nullptr) << k.to_string();
    EXPECT_EQ(*got, v);
  }
  for (int q = 0; q < 300; ++q) {
    PrefixKey query = random_key();
    base::Prefix qp = query.to_prefix();
    std::set<PrefixKey> want_more, want_cover, got_more, got_cover;
    for (const auto& [k, v] : model) {
      base::Prefix kp = k.to_prefix();
      // An equal prefix contains itself, so a query that is stored belongs to both sets.
      if (qp.contains(kp)) want_more.insert(k);
      if (kp.contains(qp)) want_cover.insert(k);
    }
    trie.visit_more_specific(query, [&](const PrefixKey& k, const int&) { got_more.insert(k); });
    trie.visit_covering(query, [&](const PrefixKey& k, const int&) { got_cover.insert(k); });
    EXPECT_EQ(got_more, want_more) << query.to_string();
    EXPECT_EQ(got_cover, want_cover) << query.to_string();
  }
}

}  // namespace
}  // namespace cvbgp::speaker

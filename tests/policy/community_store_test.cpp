#include "policy/community_store.hpp"

#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

std::vector<std::string> group_ids(const CommunityStore& store) {
  std::vector<std::string> out;
  for (const auto& g : store.list_groups()) out.push_back(g.id);
  return out;
}

CommunityEntry find_entry(const CommunityStore& store, const std::string& group, const std::string& id) {
  auto g = store.get_group(group);
  if (g)
    for (const auto& e : g->entries)
      if (e.id == id) return e;
  ADD_FAILURE() << group << "/" << id << " missing";
  return {};
}

std::unique_ptr<CommunityStore> seeded(std::uint32_t asn = 65550) {
  auto store = std::make_unique<CommunityStore>(asn);
  store->seed_defaults();
  return store;
}

TEST(CommunitySeed, GroupsEntriesAndForms) {
  auto owned = seeded();
  auto& store = *owned;
  EXPECT_EQ(group_ids(store), (std::vector<std::string>{"standard", "location", "action", "selective"}));
  auto standard = store.get_group("standard").value();
  EXPECT_EQ(standard.name, "Standard");
  EXPECT_EQ(standard.range_start, 100);
  EXPECT_EQ(standard.range_end, 199);
  ASSERT_EQ(standard.entries.size(), 4u);
  EXPECT_EQ(standard.entries[0], (CommunityEntry{"customer-route", "Customer Route", "65550:0:100",
                                                 "target:65550L:100", "Tags customer-originated routes"}));
  EXPECT_EQ(standard.entries[3], (CommunityEntry{"no-export", "No Export", "65535:65281", "no-export",
                                                 "Do not export to external peers"}));
  EXPECT_EQ(find_entry(store, "selective", "no-wholesale").value, "65550:0:302");
  EXPECT_EQ(store.get_group("location")->entries.size(), 4u);
  EXPECT_EQ(store.get_group("action")->range_start, 201);

  auto owned_two_byte = seeded(64512);
  auto& two_byte = *owned_two_byte;
  auto e = find_entry(two_byte, "standard", "customer-route");
  EXPECT_EQ(e.value, "64512:0:100");
  EXPECT_EQ(e.junos_value, "64512:100");
  EXPECT_EQ(two_byte.asn(), 64512u);
}

TEST(CommunityForms, JunosFormSwitchesAtFourByteASNs) {
  struct Case {
    std::uint32_t asn;
    std::uint16_t n;
    const char* value;
    const char* junos;
  };
  const Case cases[] = {
      {65550, 100, "65550:0:100", "target:65550L:100"},
      {64512, 105, "64512:0:105", "64512:105"},
      {65535, 1, "65535:0:1", "65535:1"},
      {65536, 1, "65536:0:1", "target:65536L:1"},
      {4294967295u, 65535, "4294967295:0:65535", "target:4294967295L:65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(own_community(c.asn, c.n), c.value);
    EXPECT_EQ(junos_community(c.asn, c.n), c.junos);
  }
}

TEST(CommunityAddEntry, TakesTheNextFreeNumberAndMintsIds) {
  auto owned = seeded();
  auto& store = *owned;
  auto first = store.add_entry("location", {.name = "Chicago"});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->value, "65550:0:105");
  EXPECT_EQ(first->junos_value, "target:65550L:105");
  EXPECT_EQ(first->id, "location-5");
  EXPECT_EQ(first->name, "Chicago");
  auto second = store.add_entry("location", {.junos_value = "ignored"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, "65550:0:106");
  EXPECT_EQ(second->junos_value, "target:65550L:106");
  EXPECT_EQ(second->id, "location-6");
  EXPECT_EQ(store.get_group("location")->entries.back(), *second);
}

TEST(CommunityAddEntry, GivenValueIsKeptAndCopiedToJunos) {
  auto owned = seeded();
  auto& store = *owned;
  auto given = store.add_entry("standard", {.id = "mine", .value = "65550:0:150"});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->value, "65550:0:150");
  EXPECT_EQ(given->junos_value, "65550:0:150");
  EXPECT_EQ(given->id, "mine");
  // 100 is taken, 200 and 666 lie outside the range, no-export marks nothing.
  auto next = store.add_entry("standard", {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->value, "65550:0:101");
  EXPECT_EQ(next->id, "standard-6");
}

TEST(CommunityAddEntry, NextNumberEdgeCases) {
  struct Case {
    const char* name;
    std::uint16_t start;
    std::uint16_t end;
    std::vector<std::string> values;
    const char* want;
  };
  const Case cases[] = {
      {"full range gives range_end + 1", 10, 11, {"65550:0:10", "65550:0:11"}, "65550:0:12"},
      {"gap is reused", 10, 12, {"65550:0:10", "65550:0:12"}, "65550:0:11"},
      {"range ending at 65535 wraps to 0", 65535, 65535, {"65550:0:65535"}, "65550:0:0"},
      {"start above end", 20, 10, {}, "65550:0:11"},
      {"other ASN marks nothing", 10, 11, {"65551:0:10", "6555:0:11"}, "65550:0:10"},
      {"two-part own value counts", 10, 11, {"65550:10"}, "65550:0:11"},
      {"non-numeric or oversized last field marks nothing", 10, 11, {"65550:0:x", "65550:0:65546", "65550:0:"},
       "65550:0:10"},
      {"bare prefix marks nothing", 0, 1, {"65550:"}, "65550:0:0"},
  };
  for (const auto& c : cases) {
    CommunityStore store(65550);
    CommunityGroup g{.id = "g", .range_start = c.start, .range_end = c.end};
    for (const auto& v : c.values) g.entries.push_back({.id = v, .value = v});
    store.create_group(g);
    auto got = store.add_entry("g", {});
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->value, c.want) << c.name;
  }
}

TEST(CommunityEntries, FailuresNameTheirObjectsAndChangeNothing) {
  auto owned = seeded();
  auto& store = *owned;
  auto before = store.list_groups();
  auto add = store.add_entry("nope", {});
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().message(), "group nope not found");
  auto remove_group = store.remove_entry("nope", "x");
  ASSERT_FALSE(remove_group);
  EXPECT_EQ(remove_group.error().message(), "group nope not found");
  auto remove_entry = store.remove_entry("standard", "loc-hou");
  ASSERT_FALSE(remove_entry);
  EXPECT_EQ(remove_entry.error().message(), "entry loc-hou not found in group standard");
  EXPECT_EQ(store.list_groups(), before);
}

TEST(CommunityEntries, MintedIdIsReusedAfterRemovalAndRemoveTakesTheFirst) {
  auto owned = seeded();
  auto& store = *owned;
  ASSERT_TRUE(store.add_entry("location", {.name = "first"}));  // location-5
  ASSERT_TRUE(store.remove_entry("location", "loc-kc"));
  auto again = store.add_entry("location", {.name = "second"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "location-5");
  EXPECT_EQ(again->value, "65550:0:102") << "loc-kc's number is free again";

  ASSERT_TRUE(store.remove_entry("location", "location-5"));
  auto entries = store.get_group("location")->entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back().name, "second");
  EXPECT_EQ(entries[0].id, "loc-hou");
  EXPECT_EQ(entries[1].id, "loc-orl");
}

TEST(CommunityGroups, ReplaceKeepsPlaceDeleteAndReseed) {
  auto owned = seeded();
  auto& store = *owned;
  store.create_group({.id = "location", .name = "Emptied"});
  EXPECT_EQ(group_ids(store), (std::vector<std::string>{"standard", "location", "action", "selective"}));
  EXPECT_TRUE(store.get_group("location")->entries.empty());
  EXPECT_EQ(store.get_group("location")->name, "Emptied");

  store.create_group({.id = "custom"});
  store.delete_group("selective");
  store.delete_group("unknown");
  EXPECT_EQ(group_ids(store), (std::vector<std::string>{"standard", "location", "action", "custom"}));
  EXPECT_FALSE(store.get_group("selective"));

  // The next start: seed, then the stored groups in file order.
  CommunityStore next(65550);
  next.seed_defaults();
  for (const auto& g : store.list_groups()) next.create_group(g);
  EXPECT_EQ(group_ids(next), (std::vector<std::string>{"standard", "location", "action", "selective", "custom"}));
  EXPECT_EQ(next.get_group("selective")->entries.size(), 2u);
  EXPECT_TRUE(next.get_group("location")->entries.empty());
}

TEST(CommunityGroups, StoreKeepsItsOwnCopies) {
  CommunityStore store(65550);
  CommunityGroup mine{.id = "g", .range_start = 1, .range_end = 9};
  store.create_group(mine);
  mine.entries.push_back({.id = "outside"});
  auto copy = store.get_group("g").value();
  ASSERT_TRUE(store.add_entry("g", {}));
  EXPECT_TRUE(copy.entries.empty());
  EXPECT_EQ(store.get_group("g")->entries.size(), 1u);
  EXPECT_TRUE(store.list_groups().at(0).entries.at(0).id == "g-1");
}

TEST(CommunityAddEntry, ConcurrentAdditionsNeverShareANumber) {
  CommunityStore store(65550);
  store.create_group({.id = "g", .range_start = 1000, .range_end = 9999});
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  std::vector<std::vector<std::string>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto e = store.add_entry("g", {});
          if (e) got[t].push_back(e->value);
          if (i % 10 == 0) (void)store.list_groups();
        }
      });
    }
  }
  std::set<std::string> values;
  for (const auto& v : got)
    for (const auto& s : v) values.insert(s);
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(store.get_group("g")->entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_TRUE(values.contains("65550:0:1000"));
  EXPECT_TRUE(values.contains("65550:0:1399"));
}

}  // namespace
}  // namespace cvbgp::policy

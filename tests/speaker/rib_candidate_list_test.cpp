// A destination's candidate list: one candidate inline, more on the heap, in
// order through growth and removal from anywhere, each holding one ref of
// its attribute set.
#include <gtest/gtest.h>

#include <vector>

#include "speaker/rib/internal/candidate_list.hpp"

namespace cvbgp::speaker::rib {
namespace {

std::vector<SourceId> sources(const CandidateList& list) {
  std::vector<SourceId> out;
  for (std::uint32_t i = 0; i < list.size(); ++i) out.push_back(list[i].source);
  return out;
}

// Distinct interned sets, one per source number.
struct Sets {
  // Declared before refs so that it is destroyed after them: the refs are given back while the
  // table still exists.
  AttributeTable table;
  std::vector<AttributeRef> refs;
  explicit Sets(std::uint32_t n) {
    // Runs to n inclusive, so refs[i] belongs to source i and refs[0] is a spare. The differing
    // MED keeps the table from folding two sets into one.
    for (std::uint32_t i = 0; i <= n; ++i) {
      Attributes a;
      a.med = i;
      refs.push_back(table.intern(std::move(a)));
    }
  }
};

TEST(CandidateList, KeepsOrderThroughGrowthAndRemoval) {
  struct Case {
    const char* name;
    std::uint32_t pushed;
    // Each position applies to the list as the erases before it left it. With seven pushed, {3, 0,
    // 4} removes 4, then 1, then 7 (by then at position 4), leaving 2, 3, 5, 6.
    std::vector<std::uint32_t> erased;  // positions, in turn
    std::vector<SourceId> left;
  };
  const Case cases[] = {
      {"one inline", 1, {}, {1}},
      {"one removed", 1, {0}, {}},
      {"two, first removed: back inline", 2, {0}, {2}},
      {"two, last removed", 2, {1}, {1}},
      {"past the first heap size", 7, {}, {1, 2, 3, 4, 5, 6, 7}},
      {"removed from the middle and the ends", 7, {3, 0, 4}, {2, 3, 5, 6}},
      {"all removed", 5, {4, 0, 1, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    Sets sets(c.pushed);
    {
      // The inner block destroys both lists before the table is counted, so a ref still held at
      // that point was never given back.
      CandidateList list;
      // The learned value is derived from the source number, so a removal that shifted one field
      // without the others would show up below.
      for (std::uint32_t i = 1; i <= c.pushed; ++i) list.push_back(sets.refs[i], 100 + i, i, Import::modified);
      for (auto at : c.erased) list.erase(at);
      EXPECT_EQ(sources(list), c.left) << c.name;
      for (std::uint32_t i = 0; i < list.size(); ++i) {
        const Candidate got = list[i];
        EXPECT_EQ(got.received, sets.refs[got.source].get()) << c.name;
        EXPECT_EQ(got.learned, 100 + got.source) << c.name;
        EXPECT_EQ(got.import, Import::modified) << c.name;
      }
      // The move has to hand over the refs as well as the order: the old list ends up empty, and
      // each ref is released once.
      CandidateList moved = std::move(list);
      EXPECT_TRUE(list.empty()) << c.name;
      EXPECT_EQ(sources(moved), c.left) << c.name;
    }
    // Every ref the list took is back.
    sets.refs.clear();
    EXPECT_EQ(sets.table.size(), 0u) << c.name;
  }
}

TEST(CandidateList, FindReplaceAndSwap) {
  Sets sets(4);
  {
    CandidateList list;
    // Both local entries have the same source, so find() needs the attribute set to tell them
    // apart.
    list.push_back(sets.refs[1], 0, kLocalSource, Import::as_received);
    list.push_back(sets.refs[2], 0, kLocalSource, Import::as_received);
    list.push_back(sets.refs[3], 7, 9, Import::as_received);
    // This speaker's paths are told apart by their sets, peers' by source.
    EXPECT_EQ(list.find(kLocalSource, sets.refs[2].get()), 1u);
    // Set 3 belongs to peer 9, not to a local path. A miss returns the list's size, here 3.
    EXPECT_EQ(list.find(kLocalSource, sets.refs[3].get()), 3u);
    EXPECT_EQ(list.find(9), 2u);
    EXPECT_EQ(list.find(8), 3u);

    // After the swap peer 9 is first and the local path with set 1 last; the replace then acts on
    // the middle one, which keeps its source.
    list.swap(0, 2);
    list.replace(1, sets.refs[4], 11, Import::rejected);
    list.set_import(0, Import::modified);
    EXPECT_EQ(sources(list), (std::vector<SourceId>{9, kLocalSource, kLocalSource}));
    EXPECT_EQ(list[1].received, sets.refs[4].get());
    EXPECT_EQ(list[1].learned, 11u);
    EXPECT_FALSE(list[1].eligible());
    EXPECT_EQ(list[0].import, Import::modified);
    EXPECT_EQ(list[0].learned, 7u);
    list.erase(0);
    list.erase(0);
    // The two erases leave the local path that held set 1. Replacing its set must release that ref
    // and take one of set 3, which went out with peer 9.
    list.replace(0, sets.refs[3], 5, Import::as_received);
    EXPECT_EQ(list.front().received, sets.refs[3].get());
    EXPECT_EQ(list.front().source, kLocalSource);
    EXPECT_TRUE(list.front().eligible());
  }
  sets.refs.clear();
  EXPECT_EQ(sets.table.size(), 0u);
}

}  // namespace
}  // namespace cvbgp::speaker::rib

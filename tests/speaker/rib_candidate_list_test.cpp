// The Loc-RIB's candidate list: one candidate inline, more on the heap, in
// order through growth and removal from anywhere.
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

TEST(CandidateList, KeepsOrderThroughGrowthAndRemoval) {
  Attributes a[8];
  struct Case {
    const char* name;
    std::uint32_t pushed;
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
    CandidateList list;
    for (std::uint32_t i = 1; i <= c.pushed; ++i) list.push_back({&a[i], i});
    for (auto at : c.erased) list.erase(at);
    EXPECT_EQ(sources(list), c.left) << c.name;
    for (std::uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].attributes, &a[list[i].source]) << c.name;
    CandidateList moved = std::move(list);
    EXPECT_TRUE(list.empty()) << c.name;
    EXPECT_EQ(sources(moved), c.left) << c.name;
  }
}

TEST(CandidateList, SwapAndReplace) {
  Attributes a[4];
  CandidateList list;
  for (std::uint32_t i = 1; i <= 3; ++i) list.push_back({&a[i], i});
  list.swap(0, 2);
  list.set_attributes(1, &a[0]);
  EXPECT_EQ(sources(list), (std::vector<SourceId>{3, 2, 1}));
  EXPECT_EQ(list[1].attributes, &a[0]);
  list.erase(0);
  list.erase(0);
  list.set_attributes(0, &a[3]);
  EXPECT_EQ(list.front().attributes, &a[3]);
  EXPECT_EQ(list.front().source, 1u);
}

}  // namespace
}  // namespace cvbgp::speaker::rib

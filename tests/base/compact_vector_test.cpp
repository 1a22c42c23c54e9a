#include "base/compact_vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace cvbgp::base {
namespace {

static_assert(sizeof(CompactVector<std::uint32_t>) == sizeof(void*));

// Random edits applied to a CompactVector and a std::vector side by side
// must leave both the same; under ASan this also checks every move, growth
// and destruction of the elements.
template <typename T, typename Make>
void edit_side_by_side(Make make, unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  CompactVector<T> ours;
  std::vector<T> theirs;
  for (int step = 0; step < 3000; ++step) {
    const auto op = random() % 11;
    const std::size_t at = below(theirs.size() + 1);
    const T value = make(random());
    switch (op) {
      case 0:
      case 1:
        ours.push_back(value);
        theirs.push_back(value);
        break;
      case 2:
        ours.insert(ours.begin() + at, value);
        theirs.insert(theirs.begin() + at, value);
        break;
      case 3: {
        const std::size_t n = below(4);
        ours.insert(ours.begin() + at, n, value);
        theirs.insert(theirs.begin() + at, n, value);
        break;
      }
      case 4:
        if (!theirs.empty()) {
          const std::size_t from = below(theirs.size());
          const std::size_t to = from + below(theirs.size() - from + 1);
          ours.erase(ours.begin() + from, ours.begin() + to);
          theirs.erase(theirs.begin() + from, theirs.begin() + to);
        }
        break;
      case 5:
        if (!theirs.empty()) {
          // An element of the vector itself, while it may grow.
          const std::size_t i = below(theirs.size());
          ours.push_back(ours[i]);
          theirs.push_back(theirs[i]);
        }
        break;
      case 6:
        if (!theirs.empty()) {
          // A range of the vector itself, put in front of it.
          const std::size_t n = 1 + below(theirs.size());
          ours.insert(ours.begin(), ours.begin(), ours.begin() + n);
          const std::vector<T> front(theirs.begin(), theirs.begin() + n);
          theirs.insert(theirs.begin(), front.begin(), front.end());
        }
        break;
      case 7:
        ours.shrink_to_fit();
        EXPECT_EQ(ours.capacity(), ours.size());
        break;
      case 8: {
        const std::size_t n = below(theirs.size() + 3);
        ours.resize(n, value);
        theirs.resize(n, value);
        break;
      }
      case 9: {
        CompactVector<T> copy = ours;
        ours = std::move(copy);
        break;
      }
      case 10:
        if (theirs.size() > 40) {
          ours.clear();
          theirs.clear();
        }
        break;
    }
    ASSERT_TRUE(ours == theirs) << "step " << step << " op " << op;
  }
}

TEST(CompactVector, EditsMatchStdVector) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    edit_side_by_side<std::uint32_t>([](std::uint32_t r) { return r; }, seed);
    // Long enough to live on the heap, so a lost or doubled move shows.
    edit_side_by_side<std::string>([](std::uint32_t r) { return std::string(40, char('a' + r % 26)); }, seed);
  }
}

TEST(CompactVector, EmptyHoldsNoMemoryAndComparesByValue) {
  CompactVector<std::uint32_t> empty;
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.begin(), empty.end());
  CompactVector<std::uint32_t> emptied{1, 2, 3};
  emptied.clear();
  emptied.shrink_to_fit();
  EXPECT_EQ(emptied.capacity(), 0u);
  EXPECT_EQ(emptied, empty);

  const CompactVector<std::uint32_t> a{1, 2, 3};
  const CompactVector<std::uint32_t> b{1, 2, 4};
  EXPECT_LT(a, b);
  EXPECT_EQ(a, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(a.to_vector(), (std::vector<std::uint32_t>{1, 2, 3}));

  CompactVector<std::uint32_t> c{5, 1, 5, 2};
  EXPECT_EQ(erase(c, 5u), 2u);
  EXPECT_EQ(c, (CompactVector<std::uint32_t>{1, 2}));
  EXPECT_EQ(erase_if(c, [](std::uint32_t v) { return v > 1; }), 1u);
  EXPECT_EQ(c, (CompactVector<std::uint32_t>{1}));
  EXPECT_THROW((void)c.at(1), std::out_of_range);
}

}  // namespace
}  // namespace cvbgp::base

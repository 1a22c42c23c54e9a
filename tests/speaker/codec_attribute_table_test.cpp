// Interning: equal attribute sets share one object for as long as any path holds it.
#include <thread>

#include <gtest/gtest.h>

#include "speaker/codec/attribute_table.hpp"

namespace cvbgp::speaker {
namespace {

Attributes with_med(std::uint32_t med) {
  Attributes a;
  a.origin = Origin::igp;
  a.as_path = AsPath{{{AsSegmentType::sequence, {65001}}}};
  a.med = med;
  return a;
}

TEST(AttributeTable, EqualSetsShareOneObject) {
  AttributeTable table;
  const auto a = table.intern(with_med(1));
  const auto b = table.intern(with_med(1));
  const auto c = table.intern(with_med(2));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(table.size(), 2u);
}

TEST(AttributeTable, LastRefRemovesTheSet) {
  AttributeTable table;
  auto a = table.intern(with_med(1));
  a.reset();
  EXPECT_EQ(table.size(), 0u);
  auto again = table.intern(with_med(1));
  EXPECT_EQ(*again, with_med(1));
}

TEST(AttributeTable, RefsOutliveTheTable) {
  AttributeRef kept;
  {
    AttributeTable table;
    kept = table.intern(with_med(7));
  }
  EXPECT_EQ(kept->med, 7u);
  kept.reset();  // its deleter must not touch a freed table
}

// Listings hand out shared_ptrs; retain re-takes a ref from a held pointer.
TEST(AttributeTable, SharedAndRetainedRefsKeepTheSet) {
  AttributeTable table;
  auto ref = table.intern(with_med(3));
  const Attributes* raw = ref.get();
  std::shared_ptr<const Attributes> shared = ref.share();
  AttributeRef again = AttributeRef::retain(raw);
  ref.reset();
  again.reset();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(shared->med, 3u);
  EXPECT_EQ(table.intern(with_med(3)).get(), raw);
  shared.reset();
  EXPECT_EQ(table.size(), 0u);
}

TEST(AttributeTable, ConcurrentInternsAgree) {
  AttributeTable table;
  std::vector<std::vector<AttributeRef>> refs(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < refs.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        refs[t].push_back(table.intern(with_med(i % 50)));
        if (i % 3 == 0) refs[t].pop_back();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& list : refs) {
    for (const auto& ref : list) EXPECT_EQ(ref.get(), table.intern(*ref).get());
  }
  EXPECT_EQ(table.size(), 50u);
}

}  // namespace
}  // namespace cvbgp::speaker

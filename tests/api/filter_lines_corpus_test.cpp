// Replays the fuzz seeds of the shared filter's line rules (and any crash
// inputs added to them) under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/filter_lines_replay.hpp"
#include "support/fuzz_corpus.hpp"

namespace cvbgp::api {
namespace {

TEST(FilterLinesCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("filter_lines");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs)
    EXPECT_TRUE(test::replay_filter_lines(input.bytes.data(), input.bytes.size())) << input.name;
}

}  // namespace
}  // namespace cvbgp::api

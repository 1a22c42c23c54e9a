// Replays the edge state file's fuzz seeds (and any crash inputs added to
// them) under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/edge_state_replay.hpp"
#include "support/fuzz_corpus.hpp"

namespace cvbgp::edge {
namespace {

TEST(EdgeStateCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("edge_state");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    EXPECT_TRUE(decode_edge_state(test::as_text(input))) << input.name;
    EXPECT_TRUE(test::replay_edge_state(input.bytes.data(), input.bytes.size())) << input.name;
  }
}

}  // namespace
}  // namespace cvbgp::edge

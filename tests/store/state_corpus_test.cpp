// Replays the state file's fuzz seeds (and any crash inputs added to them)
// under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "support/state_replay.hpp"

namespace cvbgp::store {
namespace {

TEST(StateCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("state");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs)
    EXPECT_TRUE(test::replay_state(input.bytes.data(), input.bytes.size())) << input.name;
}

// The seeds are state files as the daemon keeps them: each one loads.
TEST(StateCorpus, SeedsDecode) {
  for (const auto& input : test::fuzz_corpus("state")) {
    auto state = decode_state(test::as_text(input));
    EXPECT_TRUE(state) << input.name << ": " << (state ? "" : state.error().message());
  }
}

}  // namespace
}  // namespace cvbgp::store

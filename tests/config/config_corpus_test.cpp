// Replays the config loader's fuzz seeds (and any crash inputs added to them)
// under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/config_replay.hpp"
#include "support/fuzz_corpus.hpp"

namespace cvbgp::config {
namespace {

TEST(ConfigCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("config");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    test::replay_config(input.bytes.data(), input.bytes.size());
  }
}

}  // namespace
}  // namespace cvbgp::config

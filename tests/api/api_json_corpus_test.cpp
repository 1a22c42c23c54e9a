// Replays the fuzz seeds of the API's JSON body decoders (and any crash inputs
// added to them) under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/api_json_replay.hpp"
#include "support/fuzz_corpus.hpp"

namespace cvbgp::api {
namespace {

TEST(ApiJsonCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("api_json");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs)
    EXPECT_TRUE(test::replay_api_json(input.bytes.data(), input.bytes.size())) << input.name;
}

// The seeds are bodies as the admin pages send them: each one reads.
TEST(ApiJsonCorpus, SeedsDecode) {
  for (const auto& input : test::fuzz_corpus("api_json")) {
    if (input.name.starts_with("crash-")) continue;
    test::replay_api_json(input.bytes.data(), input.bytes.size());
    EXPECT_TRUE(test::api_json_decoded()) << input.name;
  }
}

}  // namespace
}  // namespace cvbgp::api

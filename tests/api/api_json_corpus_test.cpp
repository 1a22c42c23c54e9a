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

}  // namespace
}  // namespace cvbgp::api

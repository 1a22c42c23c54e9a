// Replays the fuzz seeds of the router output readers (and any crash inputs
// added to them) under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "support/fuzz_corpus.hpp"
#include "support/junos_replay.hpp"

namespace cvbgp::routerbgp {
namespace {

TEST(JunosCorpus, EverySeedReplaysCleanly) {
  const auto inputs = test::fuzz_corpus("junos");
  ASSERT_FALSE(inputs.empty());
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    test::replay_junos(input.bytes.data(), input.bytes.size());
  }
}

}  // namespace
}  // namespace cvbgp::routerbgp

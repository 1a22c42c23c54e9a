// Replays the fuzz seeds of the ROA feed and IRRd answer readers (and any
// crash inputs added to them) under the sanitizers of the test build.
#include <gtest/gtest.h>

#include "policy/rpki_roa.hpp"
#include "support/fuzz_corpus.hpp"
#include "support/irrd_replay.hpp"
#include "support/roa_replay.hpp"

namespace cvbgp::policy {
namespace {

TEST(PolicyCorpus, EverySeedReplaysCleanly) {
  for (const char* target : {"roa", "irrd"}) {
    const auto inputs = test::fuzz_corpus(target);
    ASSERT_FALSE(inputs.empty()) << target;
    for (const auto& input : inputs) {
      SCOPED_TRACE(input.name);
      if (std::string_view(target) == "roa")
        test::replay_roa_feed(input.bytes.data(), input.bytes.size());
      else
        test::replay_irrd(input.bytes.data(), input.bytes.size());
    }
  }
}

// The ROA seeds are feeds as validators serve them: each one reads.
TEST(PolicyCorpus, RoaSeedsDecode) {
  for (const auto& input : test::fuzz_corpus("roa")) {
    auto roas = decode_roa_feed(test::as_text(input));
    EXPECT_TRUE(roas) << input.name << ": " << (roas ? "" : roas.error().message());
  }
}

}  // namespace
}  // namespace cvbgp::policy

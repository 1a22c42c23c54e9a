// Replays the committed fuzz seed corpus (and any crash inputs added to it)
// through the decoders under the sanitizers of the normal test build.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "speaker/codec/message.hpp"
#include "support/codec_replay.hpp"
#include "support/process.hpp"

namespace cvbgp::speaker {
namespace {

namespace fs = std::filesystem;

// The seed folder of one fuzz target in the source tree.
fs::path corpus(const char* name) {
  const fs::path root = test::source_dir();
  return root / "fuzz" / "corpus" / name;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Target {
  const char* corpus;
  bool (*replay)(const std::uint8_t*, std::size_t);
};

TEST(CodecCorpus, EverySeedReplaysCleanly) {
  for (const Target target : {Target{"message", test::replay_message}, Target{"flowspec", test::replay_flowspec}}) {
    const fs::path dir = corpus(target.corpus);
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    bool any = false;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto bytes = read_file(entry.path());
      EXPECT_TRUE(target.replay(bytes.data(), bytes.size())) << entry.path();
      any = true;
    }
    EXPECT_TRUE(any) << "no seeds in " << dir;
  }
}

// The message seeds are real messages: each decodes without a reset.
TEST(CodecCorpus, MessageSeedsDecode) {
  for (const auto& entry : fs::directory_iterator(corpus("message"))) {
    const auto bytes = read_file(entry.path());
    ASSERT_GE(bytes.size(), 1 + kHeaderSize) << entry.path();
    const CodecOptions options{.four_octet_as = (bytes[0] & 1) != 0, .ibgp = (bytes[0] & 2) != 0};
    const auto decoded = decode_message(std::span(bytes).subspan(1), options);
    EXPECT_TRUE(decoded.has_value()) << entry.path() << ": " << (decoded ? "" : decoded.error().describe());
  }
}

}  // namespace
}  // namespace cvbgp::speaker

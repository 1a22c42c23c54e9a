// Any bytes through the message decoders (see support/codec_replay.hpp).
#include "support/codec_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!cvbgp::test::replay_message(data, size)) __builtin_trap();
  return 0;
}

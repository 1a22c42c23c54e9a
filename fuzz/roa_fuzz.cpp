// Any bytes as a ROA feed (see support/roa_replay.hpp).
#include "support/roa_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvbgp::test::replay_roa_feed(data, size);
  return 0;
}

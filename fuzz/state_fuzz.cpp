// Any bytes as the central state file (see support/state_replay.hpp).
#include "support/state_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!cvbgp::test::replay_state(data, size)) __builtin_trap();
  return 0;
}

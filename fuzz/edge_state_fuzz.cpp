// Any bytes as the edge state file (see support/edge_state_replay.hpp).
#include "support/edge_state_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!cvbgp::test::replay_edge_state(data, size)) __builtin_trap();
  return 0;
}

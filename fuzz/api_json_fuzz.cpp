// Any bytes as the JSON body of an admin API request (see support/api_json_replay.hpp).
#include "support/api_json_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!cvbgp::test::replay_api_json(data, size)) __builtin_trap();
  return 0;
}

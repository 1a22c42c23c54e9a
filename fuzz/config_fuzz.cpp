// Any text as a config file (see support/config_replay.hpp).
#include "support/config_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvbgp::test::replay_config(data, size);
  return 0;
}

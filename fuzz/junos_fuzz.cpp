// Any bytes as router output through its readers (see support/junos_replay.hpp).
#include "support/junos_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvbgp::test::replay_junos(data, size);
  return 0;
}

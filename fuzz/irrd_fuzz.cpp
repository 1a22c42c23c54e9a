// Any bytes as what an IRRd server answers (see support/irrd_replay.hpp).
#include "support/irrd_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cvbgp::test::replay_irrd(data, size);
  return 0;
}

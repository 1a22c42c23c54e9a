// Any bytes as a router's firewall text and as a shared filter's lines (see
// support/filter_lines_replay.hpp).
#include <cstdlib>

#include "support/filter_lines_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!cvbgp::test::replay_filter_lines(data, size)) std::abort();
  return 0;
}

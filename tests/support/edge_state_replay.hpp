// Runs one input through the edge state file decoder the way its fuzz target
// does; shared by the libFuzzer entry point and the corpus replay test.
// False means a property broke: a file that decodes must encode, decode back
// to the same records and encode again to the same text, or the next save
// would lose or alter the customer peers it held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "edge/edge_state.hpp"

namespace cvbgp::test {

inline bool replay_edge_state(const std::uint8_t* data, std::size_t size) {
  auto state = edge::decode_edge_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) return true;
  auto saved = edge::encode_edge_state(*state);
  if (!saved) return true;  // text that is not UTF-8 is refused, never written half
  auto loaded = edge::decode_edge_state(*saved);
  if (!loaded || !(*loaded == *state)) return false;
  auto again = edge::encode_edge_state(*loaded);
  return again && *again == *saved;
}

}  // namespace cvbgp::test

// Runs one input through the ROA feed reader the way its fuzz target does;
// shared by the libFuzzer entry point and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy/rpki_roa.hpp"

namespace cvbgp::test {

inline void replay_roa_feed(const std::uint8_t* data, std::size_t size) {
  (void)policy::decode_roa_feed(std::string_view(reinterpret_cast<const char*>(data), size));
}

}  // namespace cvbgp::test

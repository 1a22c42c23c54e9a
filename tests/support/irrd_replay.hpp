// Runs one input through the IRRd answer reader the way its fuzz target does:
// the bytes are what a server sent, read answer after answer as the client
// reads them, each answer's data taken as members and as prefixes of both
// families. Shared by the libFuzzer entry point and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "policy/irr_irrd_reply.hpp"

namespace cvbgp::test {

inline void replay_irrd(const std::uint8_t* data, std::size_t size) {
  policy::IrrdTextSource in(std::string_view(reinterpret_cast<const char*>(data), size));
  while (!in.broken() && !in.at_end()) {
    auto answer = policy::read_irrd_answer(in);
    if (!answer) continue;
    (void)policy::parse_irrd_members(*answer);
    (void)policy::parse_irrd_prefixes(*answer, false);
    (void)policy::parse_irrd_prefixes(*answer, true);
  }
}

}  // namespace cvbgp::test

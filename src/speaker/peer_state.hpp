// Session states as callers see them.
#pragma once

#include <cstdint>
#include <string_view>

namespace cvbgp::speaker {

enum class PeerState : std::uint8_t { idle, connect, active, opensent, openconfirm, established, unknown };

// "IDLE", "CONNECT", "ACTIVE", "OPENSENT", "OPENCONFIRM", "ESTABLISHED", "UNKNOWN".
std::string_view state_name(PeerState state);
// The lower-case form: "idle" ... "unknown".
std::string_view state_word(PeerState state);

}  // namespace cvbgp::speaker

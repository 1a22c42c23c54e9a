#include "speaker/peer_state.hpp"

#include <array>

namespace cvbgp::speaker {
namespace {

struct Names {
  std::string_view upper, lower;
};
constexpr std::array<Names, 7> kNames{{{"IDLE", "idle"},
                                       {"CONNECT", "connect"},
                                       {"ACTIVE", "active"},
                                       {"OPENSENT", "opensent"},
                                       {"OPENCONFIRM", "openconfirm"},
                                       {"ESTABLISHED", "established"},
                                       {"UNKNOWN", "unknown"}}};

const Names& names(PeerState s) {
  auto i = static_cast<std::size_t>(s);
  return kNames[i < kNames.size() ? i : kNames.size() - 1];
}

}  // namespace

std::string_view state_name(PeerState state) { return names(state).upper; }
std::string_view state_word(PeerState state) { return names(state).lower; }

}  // namespace cvbgp::speaker

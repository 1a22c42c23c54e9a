// A speaker session state as neighbour and edge records show it.
#pragma once

#include "bgp/session_status.hpp"
#include "speaker/peer_state.hpp"

namespace cvbgp::bgp {

// idle, connect, active, opensent, openconfirm, established; anything else "down".
SessionStatus session_status(speaker::PeerState state);

}  // namespace cvbgp::bgp

/*
 * Maps the speaker's session states to the status texts of the records.
 */
#include "bgp/neighbor_status.hpp"

namespace cvbgp::bgp {

SessionStatus session_status(speaker::PeerState state) {
  using speaker::PeerState;
  switch (state) {
    case PeerState::idle: return kStatusIdle;
    case PeerState::connect: return kStatusConnect;
    case PeerState::active: return kStatusActive;
    case PeerState::opensent: return kStatusOpenSent;
    case PeerState::openconfirm: return kStatusOpenConfirm;
    case PeerState::established: return kStatusEstablished;
    // With no default label, compilers can warn when a new state has no case.
    case PeerState::unknown: break;
  }
  return kStatusDown;
}

}  // namespace cvbgp::bgp

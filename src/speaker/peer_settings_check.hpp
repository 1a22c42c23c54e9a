// The rules a peer's settings must meet before the speaker takes them, so
// that a caller can check them before it saves or passes them on.
#pragma once

#include <utility>

#include "base/error.hpp"
#include "base/ip.hpp"
#include "speaker/peer_settings.hpp"

namespace cvbgp::speaker {

// Validates and puts settings in their one form: canonical address text,
// families without repeats (IPv4 and IPv6 unicast when none). The error says
// which rule failed ("invalid peer address ...", "peer ...: password longer
// than 80 bytes").
base::Result<std::pair<base::IpAddress, PeerSettings>> normalize_peer_settings(PeerSettings s);

}  // namespace cvbgp::speaker

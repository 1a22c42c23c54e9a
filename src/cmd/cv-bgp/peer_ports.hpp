// CV_BGP_PEER_PORTS, for tests that run two daemons on one host: which
// neighbours to dial at a port other than 179.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::cmd {

inline constexpr const char* kPeerPortsVariable = "CV_BGP_PEER_PORTS";

// "address=port,address=port"; blanks around items are ignored, an empty
// text gives no entries. Fails on an item that is not an IP address and a
// port from 1 to 65535.
base::Result<std::map<std::string, std::uint16_t, std::less<>>> parse_peer_ports(std::string_view text);

}  // namespace cvbgp::cmd

// The edge state file's document: customer peers, stored prefixes and the
// last fabric configuration, carried across restarts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "bgp/fabric_config.hpp"
#include "bgp/static_route.hpp"
#include "edge/customer_peer.hpp"

namespace cvbgp::edge {

// The edge keeps the central instance's wire form unchanged.
using FabricConfig = bgp::FabricConfig;
using NextHopMapping = bgp::NextHopMapping;

struct EdgeState {
  std::vector<CustomerPeer> customers;
  std::vector<bgp::StaticRoute> prefixes;
  std::optional<FabricConfig> fabric_config;  // left out of the file when none

  friend bool operator==(const EdgeState&, const EdgeState&) = default;
};

// Two-space indented JSON; "encoding edge state: ..." on text that is not UTF-8.
base::Result<std::string> encode_edge_state(const EdgeState& state);
// Null or absent lists read as empty.
base::Result<EdgeState> decode_edge_state(std::string_view text);

}  // namespace cvbgp::edge

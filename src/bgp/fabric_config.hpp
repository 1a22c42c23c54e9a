// The fabric settings the central instance posts to an edge (POST
// /api/fabric-config); the edge keeps the same record with the same keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::bgp {

// Another edge of the fabric reachable over the backbone.
struct NextHopMapping {
  std::string community;    // that edge's origin tag
  std::string backbone_ip;  // its backbone address
  std::string edge_name;    // its short name

  friend bool operator==(const NextHopMapping&, const NextHopMapping&) = default;
};

struct FabricConfig {
  std::string fabric_id;  // empty for a standalone edge
  // Origin tags of every edge of the fabric, the receiver's own included;
  // written as null for a standalone edge.
  std::vector<std::string> accept_communities;
  bool is_standalone = false;
  std::vector<NextHopMapping> next_hop_map;  // omitted when empty
  std::uint32_t wave_local_pref = 0;         // omitted when 0
  std::uint32_t fallback_local_pref = 0;     // omitted when 0

  friend bool operator==(const FabricConfig&, const FabricConfig&) = default;
};

void to_json(base::Json& j, const NextHopMapping& m);
void to_json(base::Json& j, const FabricConfig& c);
base::Result<void> decode_json(const base::Json& j, NextHopMapping& out);
base::Result<void> decode_json(const base::Json& j, FabricConfig& out);

}  // namespace cvbgp::bgp

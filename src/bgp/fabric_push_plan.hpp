// Which edge gets which FabricConfig: a pure function of the edge table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bgp/edge.hpp"
#include "bgp/fabric_config.hpp"

namespace cvbgp::bgp {

// One push: where to send, with what secret, which record.
struct FabricPush {
  std::string edge;  // short name, for log lines
  std::string api_url;
  std::string api_secret;
  FabricConfig config;
};

// One push per edge with an API address, in snapshot order, enabled or not.
// Edges group by their fabric_id text whether or not such a fabric exists.
std::vector<FabricPush> plan_fabric_pushes(const std::vector<Edge>& edges, std::uint32_t asn,
                                           std::uint32_t wave_local_pref, std::uint32_t fallback_local_pref);

}  // namespace cvbgp::bgp

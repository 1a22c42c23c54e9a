// BGP neighbours with their states and prefix counts: "show bgp summary".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct BGPNeighbor {
  std::string peer_address;
  std::uint32_t peer_asn = 0;
  std::string state;
  std::string description;  // not read
  std::string group;        // not read
  std::string type;         // not read
  std::int64_t received_pfx = 0;
  std::int64_t accepted_pfx = 0;
  std::int64_t advertised_pfx = 0;  // not read
  std::string uptime;
  std::string last_error;  // not read
};

void to_json(base::Json& j, const BGPNeighbor& neighbor);

std::vector<BGPNeighbor> parse_bgp_summary(std::string_view text);
base::Result<std::vector<BGPNeighbor>> get_bgp_summary(CommandRunner& router);

}  // namespace cvbgp::junos

// The Junos text that makes a POP's core router an iBGP client of its edge
// route reflector, and the text that removes it again. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvbgp::bgp {

struct EdgePeeringParams {
  std::string edge_ip;
  std::string edge_short_name;
  std::uint32_t asn = 0;
  std::string router_name;
  std::string router_ip;
  std::string edge_description;  // carried, not written
  std::string auth_key;          // empty: no authentication line
  bool bfd = false;
  int bfd_interval = 0;    // milliseconds; 0 = 1000
  int bfd_multiplier = 0;  // 0 = 3
  bool flowspec = false;
};

// Lines ended by a line feed. Values are written so that none can end a
// line or a quoted string: line breaks and control characters are dropped,
// and quotes and backslashes inside quoted strings are escaped. An MD5 key
// must be refused by the caller when it holds a control character
// (auth_key_problem): dropping them would alter the key.
std::string generate_junos_config(EdgePeeringParams params);
std::string generate_junos_delete_config(std::string_view router_name, std::string_view edge_ip);

// Why `key` cannot be an MD5 key of the text (a control character); empty when it can.
std::string auth_key_problem(std::string_view key);

// "%d:%d" below AS 65536, else the route-target form "target:%dL:%d".
std::string junos_community(std::uint32_t asn, std::uint16_t value);

}  // namespace cvbgp::bgp

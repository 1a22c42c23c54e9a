// The lines that set up the CV-BACKBONE iBGP group and its import and export
// policies (local preference 200 on wave routes), as the backbone builders
// write them: the expected text of several router tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace cvbgp::test {

inline std::vector<std::string> backbone_group_lines(std::uint32_t asn, std::string_view local_address) {
  return {
      fmt::format("set routing-options autonomous-system {}", asn),
      "set protocols bgp group CV-BACKBONE type internal",
      fmt::format("set protocols bgp group CV-BACKBONE local-address {}", local_address),
      "set protocols bgp group CV-BACKBONE family inet unicast",
      "set protocols bgp group CV-BACKBONE family inet6 unicast",
      "set protocols bgp group CV-BACKBONE graceful-restart",
      "set protocols bgp group CV-BACKBONE import CV-BACKBONE-IMPORT",
      "set protocols bgp group CV-BACKBONE export CV-BACKBONE-EXPORT",
      "set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then local-preference 200",
      "set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term BGP from protocol bgp",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term BGP then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DIRECT from protocol direct",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DIRECT then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DEFAULT then reject",
  };
}

}  // namespace cvbgp::test

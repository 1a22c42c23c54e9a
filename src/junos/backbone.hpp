// Builders of the backbone configuration lines: loopback with its IS-IS NET,
// IS-IS/MPLS on a backbone interface and its removal, the iBGP group and its
// neighbours. Pure: they return configuration-mode lines and touch no router.
// Every value that reaches a line is checked first; a bad value fails with no lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::junos {

inline constexpr std::string_view kDefaultISISArea = "49.0001";
inline constexpr std::string_view kBackboneGroup = "CV-BACKBONE";

// An interface to bring into the backbone.
struct ISISInterfaceParams {
  std::string interface;  // physical, or its unit 0 written with ".0"
  int metric = 0;         // 0 or less means 10
  std::string mpls_mode;  // "sr" for segment routing, anything else LDP
};
base::Result<void> decode_json(const base::Json& j, ISISInterfaceParams& out);

using Lines = std::vector<std::string>;

// 5 lines: lo0 address and NET, lo0 passive, level 1 off, wide metrics. An empty area means "49.0001".
base::Result<Lines> backbone_loopback_commands(std::string_view loopback, std::string_view area);
// 8 lines for the interface's unit 0.
base::Result<Lines> isis_interface_commands(std::string_view interface, int metric, std::string_view mpls_mode);
// 5 lines that take the interface's unit 0 out of IS-IS, LDP and MPLS.
base::Result<Lines> isis_interface_remove_commands(std::string_view interface);
// 15 lines: the group and the CV-BACKBONE-IMPORT/EXPORT policies. An empty
// group means "CV-BACKBONE"; a local preference of 0 or less means 200.
base::Result<Lines> backbone_ibgp_group_commands(std::string_view group, std::uint32_t local_asn,
                                                 std::string_view local_address, int local_pref);
base::Result<std::string> backbone_ibgp_neighbor_command(std::string_view group, std::string_view neighbor,
                                                         std::string_view description);

}  // namespace cvbgp::junos

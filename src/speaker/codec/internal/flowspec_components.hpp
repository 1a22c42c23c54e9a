// One row per FlowSpec component type: its name for listings, the
// families that have it, and whether its operators are numeric or bitmask.
#pragma once

#include <cstdint>
#include <string_view>

#include "speaker/codec/flowspec.hpp"

namespace cvbgp::speaker::internal {

enum class FlowValueKind : std::uint8_t { prefix, numeric, bitmask };

struct FlowComponentDescriptor {
  FlowComponentType type;
  std::string_view name;
  FlowValueKind kind;
  bool ipv4;
  bool ipv6;
};

// nullptr for a type this family does not have.
const FlowComponentDescriptor* find_flow_component(Afi afi, std::uint8_t type);

}  // namespace cvbgp::speaker::internal

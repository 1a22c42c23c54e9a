// One row per capability this speaker understands: how it is read into and
// written from `Capabilities`.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "speaker/codec/capabilities.hpp"

namespace cvbgp::speaker::internal {

struct CapabilityDescriptor {
  std::uint8_t code;
  std::string_view name;
  // False: the value is malformed.
  bool (*decode)(std::span<const std::uint8_t> value, Capabilities& out);
  // Appends zero or more whole capabilities (code, length, value).
  void (*encode)(const Capabilities& in, std::vector<std::uint8_t>& out);
};

// nullptr for a code this speaker keeps only as a RawCapability.
const CapabilityDescriptor* find_capability(std::uint8_t code);
std::span<const CapabilityDescriptor> capability_descriptors();

}  // namespace cvbgp::speaker::internal

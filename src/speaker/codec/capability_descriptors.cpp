#include "speaker/codec/internal/capability_descriptors.hpp"

#include <algorithm>
#include <array>

#include "speaker/codec/internal/reader.hpp"
#include "speaker/codec/internal/writer.hpp"

namespace cvbgp::speaker::internal {
namespace {

void put_capability(std::vector<std::uint8_t>& out, std::uint8_t code, std::span<const std::uint8_t> value) {
  put8(out, code);
  put8(out, static_cast<std::uint8_t>(value.size()));
  put_bytes(out, value);
}

bool decode_multiprotocol(std::span<const std::uint8_t> value, Capabilities& out) {
  if (value.size() != 4) return false;
  const Family family{static_cast<Afi>(load16(value.data())), static_cast<Safi>(value[3])};
  if (std::find(out.multiprotocol.begin(), out.multiprotocol.end(), family) == out.multiprotocol.end()) {
    out.multiprotocol.push_back(family);
  }
  return true;
}

void encode_multiprotocol(const Capabilities& in, std::vector<std::uint8_t>& out) {
  for (const Family family : in.multiprotocol) {
    const auto afi = static_cast<std::uint16_t>(family.afi);
    const std::array<std::uint8_t, 4> value{static_cast<std::uint8_t>(afi >> 8), static_cast<std::uint8_t>(afi), 0,
                                            static_cast<std::uint8_t>(family.safi)};
    put_capability(out, capability_code::kMultiprotocol, value);
  }
}

bool decode_route_refresh(std::span<const std::uint8_t> value, Capabilities& out) {
  if (!value.empty()) return false;
  out.route_refresh = true;
  return true;
}

void encode_route_refresh(const Capabilities& in, std::vector<std::uint8_t>& out) {
  if (in.route_refresh) put_capability(out, capability_code::kRouteRefresh, {});
}

bool decode_extended_message(std::span<const std::uint8_t> value, Capabilities& out) {
  if (!value.empty()) return false;
  out.extended_message = true;
  return true;
}

void encode_extended_message(const Capabilities& in, std::vector<std::uint8_t>& out) {
  if (in.extended_message) put_capability(out, capability_code::kExtendedMessage, {});
}

bool decode_four_octet_as(std::span<const std::uint8_t> value, Capabilities& out) {
  if (value.size() != 4) return false;
  out.four_octet_as = load32(value.data());
  return true;
}

void encode_four_octet_as(const Capabilities& in, std::vector<std::uint8_t>& out) {
  if (!in.four_octet_as) return;
  std::vector<std::uint8_t> value;
  put32(value, *in.four_octet_as);
  put_capability(out, capability_code::kFourOctetAs, value);
}

constexpr std::array<CapabilityDescriptor, 5> kCapabilityDescriptors{{
    {capability_code::kMultiprotocol, "multiprotocol", decode_multiprotocol, encode_multiprotocol},
    {capability_code::kRouteRefresh, "route-refresh", decode_route_refresh, encode_route_refresh},
    {capability_code::kExtendedMessage, "extended-message", decode_extended_message, encode_extended_message},
    {capability_code::kFourOctetAs, "four-octet-as", decode_four_octet_as, encode_four_octet_as},
    // The pre-standard route refresh code means the same; it is read, never sent.
    {capability_code::kRouteRefreshOld, "route-refresh-old", decode_route_refresh,
     [](const Capabilities&, std::vector<std::uint8_t>&) {}},
}};

}  // namespace

const CapabilityDescriptor* find_capability(std::uint8_t code) {
  for (const auto& descriptor : kCapabilityDescriptors) {
    if (descriptor.code == code) return &descriptor;
  }
  return nullptr;
}

std::span<const CapabilityDescriptor> capability_descriptors() { return kCapabilityDescriptors; }

}  // namespace cvbgp::speaker::internal

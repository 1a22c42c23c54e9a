// FlowSpec NLRI (RFC 8955 for IPv4, RFC 8956 for IPv6) as a structured value.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

enum class FlowComponentType : std::uint8_t {
  destination_prefix = 1,
  source_prefix = 2,
  ip_protocol = 3,  // IPv6: next header
  port = 4,
  destination_port = 5,
  source_port = 6,
  icmp_type = 7,
  icmp_code = 8,
  tcp_flags = 9,
  packet_length = 10,
  dscp = 11,
  fragment = 12,
  flow_label = 13,  // IPv6 only
};

// Operator bits other than end-of-list and the value length, which the
// encoder sets itself.
namespace flow_op {
inline constexpr std::uint8_t kEndOfList = 0x80;
inline constexpr std::uint8_t kAnd = 0x40;
inline constexpr std::uint8_t kLengthMask = 0x30;
// numeric operators
inline constexpr std::uint8_t kLess = 0x04;
inline constexpr std::uint8_t kGreater = 0x02;
inline constexpr std::uint8_t kEqual = 0x01;
// bitmask operators (tcp_flags, fragment)
inline constexpr std::uint8_t kNot = 0x02;
inline constexpr std::uint8_t kMatch = 0x01;
}  // namespace flow_op

struct FlowItem {
  std::uint8_t op = flow_op::kEqual;  // kAnd and the comparison bits
  std::uint64_t value = 0;
  // Octets of the value on the wire (1, 2, 4 or 8); 0 picks the smallest.
  std::uint8_t length = 0;

  friend auto operator<=>(const FlowItem&, const FlowItem&) = default;
};

struct FlowComponent {
  FlowComponentType type = FlowComponentType::destination_prefix;
  PrefixKey prefix;         // prefix components
  std::uint8_t offset = 0;  // IPv6 prefix components: first bit matched
  std::vector<FlowItem> items;  // operator components

  bool is_prefix() const;
  static FlowComponent prefix_of(FlowComponentType type, const PrefixKey& prefix, std::uint8_t offset = 0);
  static FlowComponent of(FlowComponentType type, std::vector<FlowItem> items);

  friend auto operator<=>(const FlowComponent&, const FlowComponent&) = default;
};

struct FlowSpecNlri {
  Afi afi = Afi::ipv4;
  std::vector<FlowComponent> components;  // strictly increasing types

  // "dst 192.0.2.0/24 proto =6 dport >=1000&<=2000"
  std::string to_string() const;

  friend auto operator<=>(const FlowSpecNlri&, const FlowSpecNlri&) = default;
};

// Appends the NLRI with its 1- or 2-octet length. Fails for components out
// of order, an empty operator list, a value too wide for its length, a
// component the family lacks, or an NLRI longer than 4095 octets.
base::Result<void> encode_flowspec(const FlowSpecNlri& nlri, std::vector<std::uint8_t>& out);
std::size_t flowspec_wire_size(const FlowSpecNlri& nlri);

// Decodes one NLRI at the start of `in` and advances past it. Malformed
// input (unknown or repeated or unordered component, overrun, bad prefix
// length, reserved length bits) fails with the reason.
base::Result<FlowSpecNlri> decode_flowspec(Afi afi, std::span<const std::uint8_t>& in);

}  // namespace cvbgp::speaker

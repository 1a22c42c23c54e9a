#include <array>

#include "speaker/codec/internal/flowspec_components.hpp"

namespace cvbgp::speaker::internal {
namespace {

using T = FlowComponentType;
using K = FlowValueKind;

constexpr std::array<FlowComponentDescriptor, 13> kComponents{{
    {T::destination_prefix, "dst", K::prefix, true, true},
    {T::source_prefix, "src", K::prefix, true, true},
    {T::ip_protocol, "proto", K::numeric, true, true},
    {T::port, "port", K::numeric, true, true},
    {T::destination_port, "dport", K::numeric, true, true},
    {T::source_port, "sport", K::numeric, true, true},
    {T::icmp_type, "icmp-type", K::numeric, true, true},
    {T::icmp_code, "icmp-code", K::numeric, true, true},
    {T::tcp_flags, "tcp-flags", K::bitmask, true, true},
    {T::packet_length, "length", K::numeric, true, true},
    {T::dscp, "dscp", K::numeric, true, true},
    {T::fragment, "fragment", K::bitmask, true, true},
    {T::flow_label, "flow-label", K::numeric, false, true},
}};

}  // namespace

const FlowComponentDescriptor* find_flow_component(Afi afi, std::uint8_t type) {
  for (const auto& component : kComponents) {
    if (static_cast<std::uint8_t>(component.type) != type) continue;
    if ((afi == Afi::ipv4 && component.ipv4) || (afi == Afi::ipv6 && component.ipv6)) return &component;
    return nullptr;
  }
  return nullptr;
}

}  // namespace cvbgp::speaker::internal

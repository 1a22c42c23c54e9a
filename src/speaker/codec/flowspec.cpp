#include "speaker/codec/flowspec.hpp"

#include <fmt/format.h>

#include "speaker/codec/internal/flowspec_components.hpp"
#include "speaker/codec/internal/writer.hpp"

namespace cvbgp::speaker {
namespace {

constexpr std::size_t kMaxNlriLength = 4095;
constexpr std::size_t kTwoOctetLengthFrom = 240;

std::uint8_t length_code(std::uint8_t octets) {
  switch (octets) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    default: return 3;
  }
}

std::uint8_t smallest_length(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFFull) return 4;
  return 8;
}

bool get_bit(const std::uint8_t* bytes, std::size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }
void set_bit(std::uint8_t* bytes, std::size_t bit) { bytes[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8)); }

// IPv6 components carry only the bits from `offset` to `length`.
std::size_t pattern_bytes(const FlowComponent& c, bool v6) {
  return v6 ? (c.prefix.length - c.offset + 7u) / 8u : c.prefix.wire_bytes();
}

base::Result<void> encode_component(Afi afi, const FlowComponent& c, std::vector<std::uint8_t>& out) {
  const auto* descriptor = internal::find_flow_component(afi, static_cast<std::uint8_t>(c.type));
  if (!descriptor) return base::fail("component type {} is not one of this family", static_cast<unsigned>(c.type));
  internal::put8(out, static_cast<std::uint8_t>(c.type));
  if (descriptor->kind == internal::FlowValueKind::prefix) {
    const bool v6 = afi == Afi::ipv6;
    if (c.prefix.is_v6() != v6) return base::fail("{} prefix {} of the wrong family", descriptor->name, c.prefix.to_string());
    if (v6 && c.offset > c.prefix.length) return base::fail("{} offset {} past length {}", descriptor->name, c.offset, c.prefix.length);
    internal::put8(out, c.prefix.length);
    if (!v6) {
      out.insert(out.end(), c.prefix.bytes.begin(), c.prefix.bytes.begin() + static_cast<std::ptrdiff_t>(c.prefix.wire_bytes()));
      return {};
    }
    internal::put8(out, c.offset);
    const std::size_t at = out.size();
    out.resize(at + pattern_bytes(c, true), 0);
    for (std::size_t bit = c.offset; bit < c.prefix.length; ++bit) {
      if (get_bit(c.prefix.bytes.data(), bit)) set_bit(out.data() + at, bit - c.offset);
    }
    return {};
  }
  if (c.items.empty()) return base::fail("{} without operators", descriptor->name);
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    const FlowItem& item = c.items[i];
    const std::uint8_t octets = item.length == 0 ? smallest_length(item.value) : item.length;
    if ((octets != 1 && octets != 2 && octets != 4 && octets != 8) || smallest_length(item.value) > octets) {
      return base::fail("{} value {} does not fit {} octets", descriptor->name, item.value, octets);
    }
    const std::uint8_t bits = descriptor->kind == internal::FlowValueKind::numeric ? 0x07 : 0x03;
    std::uint8_t op = static_cast<std::uint8_t>((item.op & (flow_op::kAnd | bits)) | (length_code(octets) << 4));
    if (i + 1 == c.items.size()) op |= flow_op::kEndOfList;
    internal::put8(out, op);
    for (int shift = (octets - 1) * 8; shift >= 0; shift -= 8) {
      internal::put8(out, static_cast<std::uint8_t>(item.value >> shift));
    }
  }
  return {};
}

std::string format_items(const FlowComponent& c, internal::FlowValueKind kind) {
  std::string out;
  for (std::size_t i = 0; i < c.items.size(); ++i) {
    const FlowItem& item = c.items[i];
    if (i > 0) out += (item.op & flow_op::kAnd) ? "&" : ",";
    if (kind == internal::FlowValueKind::bitmask) {
      out += fmt::format("{}{}0x{:x}", (item.op & flow_op::kNot) ? "!" : "", (item.op & flow_op::kMatch) ? "=" : "",
                         item.value);
      continue;
    }
    static constexpr std::array<std::string_view, 8> kCompare{"false", "=", ">", ">=", "<", "<=", "!=", "true"};
    const std::string_view compare = kCompare[item.op & 0x07];
    out += (item.op & 0x07) == 0 || (item.op & 0x07) == 7 ? std::string(compare) : fmt::format("{}{}", compare, item.value);
  }
  return out;
}

}  // namespace

bool FlowComponent::is_prefix() const {
  return type == FlowComponentType::destination_prefix || type == FlowComponentType::source_prefix;
}

FlowComponent FlowComponent::prefix_of(FlowComponentType type, const PrefixKey& prefix, std::uint8_t offset) {
  return FlowComponent{type, prefix, offset, {}};
}

FlowComponent FlowComponent::of(FlowComponentType type, std::vector<FlowItem> items) {
  return FlowComponent{type, {}, 0, std::move(items)};
}

std::string FlowSpecNlri::to_string() const {
  std::vector<std::string> parts;
  for (const auto& c : components) {
    const auto* descriptor = internal::find_flow_component(afi, static_cast<std::uint8_t>(c.type));
    if (!descriptor) continue;
    if (descriptor->kind == internal::FlowValueKind::prefix) {
      parts.push_back(c.offset == 0 ? fmt::format("{} {}", descriptor->name, c.prefix.to_string())
                                    : fmt::format("{} {} offset {}", descriptor->name, c.prefix.to_string(), c.offset));
    } else {
      parts.push_back(fmt::format("{} {}", descriptor->name, format_items(c, descriptor->kind)));
    }
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

base::Result<void> encode_flowspec(const FlowSpecNlri& nlri, std::vector<std::uint8_t>& out) {
  if (nlri.components.empty()) return base::fail("flowspec without components");
  std::vector<std::uint8_t> value;
  int previous = 0;
  for (const auto& c : nlri.components) {
    if (static_cast<int>(c.type) <= previous) return base::fail("flowspec components out of order");
    previous = static_cast<int>(c.type);
    if (auto encoded = encode_component(nlri.afi, c, value); !encoded) return base::wrap(encoded, "flowspec");
  }
  if (value.size() > kMaxNlriLength) return base::fail("flowspec NLRI of {} octets, at most {}", value.size(), kMaxNlriLength);
  if (value.size() < kTwoOctetLengthFrom) {
    internal::put8(out, static_cast<std::uint8_t>(value.size()));
  } else {
    internal::put16(out, static_cast<std::uint16_t>(0xF000 | value.size()));
  }
  internal::put_bytes(out, value);
  return {};
}

std::size_t flowspec_wire_size(const FlowSpecNlri& nlri) {
  std::vector<std::uint8_t> out;
  return encode_flowspec(nlri, out) ? out.size() : 0;
}

base::Result<FlowSpecNlri> decode_flowspec(Afi afi, std::span<const std::uint8_t>& in) {
  if (in.empty()) return base::fail("flowspec length missing");
  std::size_t length = in[0];
  std::size_t header = 1;
  if ((in[0] & 0xF0) == 0xF0) {
    if (in.size() < 2) return base::fail("flowspec length cut short");
    length = (static_cast<std::size_t>(in[0] & 0x0F) << 8) | in[1];
    header = 2;
  }
  if (length == 0) return base::fail("flowspec without components");
  if (in.size() - header < length) return base::fail("flowspec NLRI of {} octets overruns the attribute", length);
  auto value = in.subspan(header, length);
  in = in.subspan(header + length);

  FlowSpecNlri nlri;
  nlri.afi = afi;
  const bool v6 = afi == Afi::ipv6;
  std::size_t pos = 0;
  int previous = 0;
  while (pos < value.size()) {
    const std::uint8_t type = value[pos++];
    const auto* descriptor = internal::find_flow_component(afi, type);
    if (!descriptor) return base::fail("flowspec component type {} unknown", type);
    if (type <= previous) return base::fail("flowspec component type {} out of order", type);
    previous = type;
    FlowComponent c;
    c.type = static_cast<FlowComponentType>(type);
    if (descriptor->kind == internal::FlowValueKind::prefix) {
      const std::size_t fixed = v6 ? 2 : 1;
      if (value.size() - pos < fixed) return base::fail("flowspec {} cut short", descriptor->name);
      const std::uint8_t bits = value[pos];
      const std::uint8_t offset = v6 ? value[pos + 1] : 0;
      pos += fixed;
      if (bits > (v6 ? 128 : 32) || offset > bits) return base::fail("flowspec {} length {} offset {}", descriptor->name, bits, offset);
      c.offset = offset;
      c.prefix.version = v6 ? 6 : 4;
      c.prefix.length = bits;
      const std::size_t n = pattern_bytes(c, v6);
      if (value.size() - pos < n) return base::fail("flowspec {} overruns", descriptor->name);
      if (!v6) {
        c.prefix = PrefixKey::from_wire(false, bits, value.data() + pos);
      } else {
        for (std::size_t bit = offset; bit < bits; ++bit) {
          if (get_bit(value.data() + pos, bit - offset)) set_bit(c.prefix.bytes.data(), bit);
        }
      }
      pos += n;
    } else {
      bool end = false;
      while (!end) {
        if (pos >= value.size()) return base::fail("flowspec {} without end of list", descriptor->name);
        const std::uint8_t op = value[pos++];
        const std::uint8_t octets = static_cast<std::uint8_t>(1u << ((op >> 4) & 0x03));
        if (value.size() - pos < octets) return base::fail("flowspec {} value overruns", descriptor->name);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < octets; ++i) v = (v << 8) | value[pos + i];
        pos += octets;
        // Reserved bits are ignored on receipt.
        const std::uint8_t bits = descriptor->kind == internal::FlowValueKind::numeric ? 0x07 : 0x03;
        c.items.push_back(FlowItem{static_cast<std::uint8_t>(op & (flow_op::kAnd | bits)), v, octets});
        end = (op & flow_op::kEndOfList) != 0;
      }
    }
    nlri.components.push_back(std::move(c));
  }
  return nlri;
}

}  // namespace cvbgp::speaker

#include "speaker/codec/internal/attribute_descriptors.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "speaker/codec/internal/mp_reach.hpp"
#include "speaker/codec/internal/reader.hpp"
#include "speaker/codec/internal/writer.hpp"
#include "speaker/codec/open.hpp"

namespace cvbgp::speaker::internal {
namespace {

namespace flag = attribute_flag;
constexpr std::uint8_t kWellKnown = flag::kTransitive;
constexpr std::uint8_t kOptionalTransitive = flag::kOptional | flag::kTransitive;
constexpr std::uint8_t kOptionalNonTransitive = flag::kOptional;

Fault fault(Verdict verdict, std::string reason) { return Fault{verdict, std::move(reason), {}}; }

std::optional<Fault> bad_length(Verdict verdict, std::size_t got, std::string_view expected) {
  return fault(verdict, fmt::format("length {}, expected {}", got, expected));
}

// --- ORIGIN ---------------------------------------------------------------

std::optional<Fault> decode_origin(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (v.size() != 1) return bad_length(Verdict::withdraw, v.size(), "1");
  if (v[0] > 2) return fault(Verdict::withdraw, fmt::format("undefined value {}", v[0]));
  ctx.update.attributes.origin = static_cast<Origin>(v[0]);
  return std::nullopt;
}

void encode_origin(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (!a.origin) return;
  const std::uint8_t value = static_cast<std::uint8_t>(*a.origin);
  put_attribute(out, kWellKnown, attribute_code::kOrigin, std::span(&value, 1));
}

// --- AS_PATH and AS4_PATH ---------------------------------------------------

// Reads segments of 2- or 4-octet ASes; the reason when malformed.
std::optional<std::string> read_as_path(std::span<const std::uint8_t> v, bool four, bool allow_confed, AsPath& out) {
  Reader reader(v);
  const std::size_t width = four ? 4 : 2;
  while (!reader.empty()) {
    std::uint8_t type = 0;
    std::uint8_t count = 0;
    if (!reader.u8(type) || !reader.u8(count)) return "segment header cut short";
    if (type < 1 || type > (allow_confed ? 4 : 2)) return fmt::format("segment type {}", type);
    if (count == 0) return "empty segment";
    std::span<const std::uint8_t> asns;
    if (!reader.bytes(count * width, asns)) return "segment overruns the attribute";
    AsSegment segment{static_cast<AsSegmentType>(type), {}};
    segment.asns.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t asn = four ? load32(asns.data() + i * 4) : load16(asns.data() + i * 2);
      if (asn == 0) return "AS 0 in path";
      segment.asns.push_back(asn);
    }
    out.segments.push_back(std::move(segment));
  }
  return std::nullopt;
}

std::optional<Fault> decode_as_path(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  AsPath path;
  if (auto reason = read_as_path(v, ctx.options.four_octet_as, true, path)) {
    return fault(Verdict::withdraw, *reason);
  }
  ctx.update.attributes.as_path = std::move(path);
  return std::nullopt;
}

void write_segments(const AsPath& path, bool four, bool skip_confed, std::vector<std::uint8_t>& out) {
  for (const auto& segment : path.segments) {
    if (skip_confed && (segment.type == AsSegmentType::confed_sequence || segment.type == AsSegmentType::confed_set)) {
      continue;
    }
    // Segments hold at most 255 ASes on the wire.
    for (std::size_t at = 0; at < segment.asns.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, segment.asns.size() - at);
      put8(out, static_cast<std::uint8_t>(segment.type));
      put8(out, static_cast<std::uint8_t>(n));
      for (std::size_t i = at; i < at + n; ++i) {
        const std::uint32_t asn = segment.asns[i];
        if (four) {
          put32(out, asn);
        } else {
          put16(out, asn > 0xFFFF ? kAsTrans : static_cast<std::uint16_t>(asn));
        }
      }
    }
  }
}

void encode_as_path(const Attributes& a, const EncodeOptions& o, std::vector<std::uint8_t>& out) {
  if (!a.as_path) return;
  std::vector<std::uint8_t> value;
  write_segments(*a.as_path, o.four_octet_as, false, value);
  put_attribute(out, kWellKnown, attribute_code::kAsPath, value);
}

std::optional<Fault> decode_as4_path(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (ctx.options.four_octet_as) return fault(Verdict::discard, "sent by a 4-octet AS speaker");
  AsPath path;
  if (auto reason = read_as_path(v, true, false, path)) return fault(Verdict::discard, *reason);
  ctx.as4_path = std::move(path);
  return std::nullopt;
}

void encode_as4_path(const Attributes& a, const EncodeOptions& o, std::vector<std::uint8_t>& out) {
  if (o.four_octet_as || !a.as_path || !a.as_path->needs_four_octets()) return;
  std::vector<std::uint8_t> value;
  write_segments(*a.as_path, true, true, value);
  if (!value.empty()) put_attribute(out, kOptionalTransitive, attribute_code::kAs4Path, value);
}

// --- NEXT_HOP, MED, LOCAL_PREF ------------------------------------------------

std::optional<Fault> decode_next_hop(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (v.size() != 4) return bad_length(Verdict::withdraw, v.size(), "4");
  const std::uint32_t address = load32(v.data());
  // Unspecified, multicast and class E addresses are no host's address.
  if (address == 0 || (address >> 28) >= 0xE) {
    return fault(Verdict::withdraw, fmt::format("{} is not a host address", base::IpAddress::v4(address).to_string()));
  }
  ctx.update.attributes.next_hop = base::IpAddress::v4(address);
  return std::nullopt;
}

std::optional<Fault> decode_med(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (v.size() != 4) return bad_length(Verdict::withdraw, v.size(), "4");
  ctx.update.attributes.med = load32(v.data());
  return std::nullopt;
}

void put_u32_attribute(std::vector<std::uint8_t>& out, std::uint8_t flags, std::uint8_t code, std::uint32_t v) {
  std::array<std::uint8_t, 4> value{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                    static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  put_attribute(out, flags, code, value);
}

void encode_med(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.med) put_u32_attribute(out, kOptionalNonTransitive, attribute_code::kMultiExitDisc, *a.med);
}

std::optional<Fault> decode_local_pref(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (!ctx.options.ibgp) return fault(Verdict::discard, "sent by an external peer");
  if (v.size() != 4) return bad_length(Verdict::withdraw, v.size(), "4");
  ctx.update.attributes.local_pref = load32(v.data());
  return std::nullopt;
}

void encode_local_pref(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.local_pref) put_u32_attribute(out, kWellKnown, attribute_code::kLocalPref, *a.local_pref);
}

// --- ATOMIC_AGGREGATE, AGGREGATOR, AS4_AGGREGATOR ------------------------------

std::optional<Fault> decode_atomic_aggregate(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (!v.empty()) return bad_length(Verdict::discard, v.size(), "0");
  ctx.update.attributes.atomic_aggregate = true;
  return std::nullopt;
}

void encode_atomic_aggregate(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.atomic_aggregate) put_attribute(out, kWellKnown, attribute_code::kAtomicAggregate, {});
}

std::optional<Fault> read_aggregator(std::span<const std::uint8_t> v, bool four, Aggregator& out) {
  const std::size_t want = four ? 8 : 6;
  if (v.size() != want) return bad_length(Verdict::discard, v.size(), fmt::format("{}", want));
  out.asn = four ? load32(v.data()) : load16(v.data());
  if (out.asn == 0) return fault(Verdict::discard, "AS 0");
  out.address = base::IpAddress::v4(load32(v.data() + (four ? 4 : 2)));
  return std::nullopt;
}

std::optional<Fault> decode_aggregator(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  Aggregator aggregator;
  if (auto f = read_aggregator(v, ctx.options.four_octet_as, aggregator)) return f;
  ctx.update.attributes.aggregator = aggregator;
  return std::nullopt;
}

void encode_aggregator_value(const Aggregator& g, bool four, std::vector<std::uint8_t>& value) {
  if (four) {
    put32(value, g.asn);
  } else {
    put16(value, g.asn > 0xFFFF ? kAsTrans : static_cast<std::uint16_t>(g.asn));
  }
  put32(value, g.address.is_v4() ? g.address.v4_value() : 0);
}

void encode_aggregator(const Attributes& a, const EncodeOptions& o, std::vector<std::uint8_t>& out) {
  if (!a.aggregator) return;
  std::vector<std::uint8_t> value;
  encode_aggregator_value(*a.aggregator, o.four_octet_as, value);
  put_attribute(out, kOptionalTransitive, attribute_code::kAggregator, value);
}

std::optional<Fault> decode_as4_aggregator(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (ctx.options.four_octet_as) return fault(Verdict::discard, "sent by a 4-octet AS speaker");
  Aggregator aggregator;
  if (auto f = read_aggregator(v, true, aggregator)) return f;
  ctx.as4_aggregator = aggregator;
  return std::nullopt;
}

void encode_as4_aggregator(const Attributes& a, const EncodeOptions& o, std::vector<std::uint8_t>& out) {
  if (o.four_octet_as || !a.aggregator || a.aggregator->asn <= 0xFFFF) return;
  std::vector<std::uint8_t> value;
  encode_aggregator_value(*a.aggregator, true, value);
  put_attribute(out, kOptionalTransitive, attribute_code::kAs4Aggregator, value);
}

// --- COMMUNITIES, ORIGINATOR_ID, CLUSTER_LIST ----------------------------------

std::optional<Fault> check_multiple(std::span<const std::uint8_t> v, std::size_t unit) {
  if (v.empty() || v.size() % unit != 0) {
    return bad_length(Verdict::withdraw, v.size(), fmt::format("a non-zero multiple of {}", unit));
  }
  return std::nullopt;
}

std::optional<Fault> decode_communities(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (auto f = check_multiple(v, 4)) return f;
  auto& out = ctx.update.attributes.communities;
  for (std::size_t i = 0; i < v.size(); i += 4) out.push_back(load32(v.data() + i));
  return std::nullopt;
}

void encode_communities(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.communities.empty()) return;
  std::vector<std::uint8_t> value;
  for (const auto c : a.communities) put32(value, c);
  put_attribute(out, kOptionalTransitive, attribute_code::kCommunities, value);
}

std::optional<Fault> decode_originator_id(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (v.size() != 4) return bad_length(Verdict::withdraw, v.size(), "4");
  ctx.update.attributes.originator_id = base::IpAddress::v4(load32(v.data()));
  return std::nullopt;
}

void encode_originator_id(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.originator_id && a.originator_id->is_v4()) {
    put_u32_attribute(out, kOptionalNonTransitive, attribute_code::kOriginatorId, a.originator_id->v4_value());
  }
}

std::optional<Fault> decode_cluster_list(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (auto f = check_multiple(v, 4)) return f;
  auto& out = ctx.update.attributes.cluster_list;
  for (std::size_t i = 0; i < v.size(); i += 4) out.push_back(load32(v.data() + i));
  return std::nullopt;
}

void encode_cluster_list(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.cluster_list.empty()) return;
  std::vector<std::uint8_t> value;
  for (const auto id : a.cluster_list) put32(value, id);
  put_attribute(out, kOptionalNonTransitive, attribute_code::kClusterList, value);
}

// --- EXTENDED_COMMUNITIES, LARGE_COMMUNITY ------------------------------------

std::optional<Fault> decode_extended_communities(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (auto f = check_multiple(v, 8)) return f;
  auto& out = ctx.update.attributes.extended_communities;
  for (std::size_t i = 0; i < v.size(); i += 8) {
    ExtendedCommunity c;
    std::copy_n(v.data() + i, 8, c.bytes.begin());
    out.push_back(c);
  }
  return std::nullopt;
}

void encode_extended_communities(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.extended_communities.empty()) return;
  std::vector<std::uint8_t> value;
  for (const auto& c : a.extended_communities) put_bytes(value, c.bytes);
  put_attribute(out, kOptionalTransitive, attribute_code::kExtendedCommunities, value);
}

std::optional<Fault> decode_large_communities(std::span<const std::uint8_t> v, DecodeContext& ctx) {
  if (auto f = check_multiple(v, 12)) return f;
  auto& out = ctx.update.attributes.large_communities;
  for (std::size_t i = 0; i < v.size(); i += 12) {
    out.push_back(LargeCommunity{load32(v.data() + i), load32(v.data() + i + 4), load32(v.data() + i + 8)});
  }
  return std::nullopt;
}

void encode_large_communities(const Attributes& a, const EncodeOptions&, std::vector<std::uint8_t>& out) {
  if (a.large_communities.empty()) return;
  std::vector<std::uint8_t> value;
  for (const auto& c : a.large_communities) {
    put32(value, c.global);
    put32(value, c.local1);
    put32(value, c.local2);
  }
  put_attribute(out, kOptionalTransitive, attribute_code::kLargeCommunity, value);
}

// --- formats for listings -------------------------------------------------------

template <typename T, typename F>
std::optional<std::string> joined(const base::CompactVector<T>& values, F text) {
  if (values.empty()) return std::nullopt;
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ' ';
    out += text(v);
  }
  return out;
}

std::optional<std::string> format_origin(const Attributes& a) {
  if (!a.origin) return std::nullopt;
  return std::string(origin_name(*a.origin));
}
std::optional<std::string> format_as_path(const Attributes& a) {
  if (!a.as_path) return std::nullopt;
  return a.as_path->to_string();
}
std::optional<std::string> format_address(const std::optional<base::IpAddress>& address) {
  if (!address) return std::nullopt;
  return address->to_string();
}
std::optional<std::string> format_next_hop(const Attributes& a) { return format_address(a.next_hop); }
std::optional<std::string> format_u32(const std::optional<std::uint32_t>& v) {
  if (!v) return std::nullopt;
  return fmt::format("{}", *v);
}
std::optional<std::string> format_med(const Attributes& a) { return format_u32(a.med); }
std::optional<std::string> format_local_pref(const Attributes& a) { return format_u32(a.local_pref); }
std::optional<std::string> format_atomic_aggregate(const Attributes& a) {
  if (!a.atomic_aggregate) return std::nullopt;
  return std::string();
}
std::optional<std::string> format_aggregator(const Attributes& a) {
  if (!a.aggregator) return std::nullopt;
  return fmt::format("{} {}", a.aggregator->asn, a.aggregator->address.to_string());
}
std::optional<std::string> format_communities(const Attributes& a) {
  return joined(a.communities, community_to_string);
}
std::optional<std::string> format_originator_id(const Attributes& a) { return format_address(a.originator_id); }
std::optional<std::string> format_cluster_list(const Attributes& a) {
  return joined(a.cluster_list, [](std::uint32_t id) { return base::IpAddress::v4(id).to_string(); });
}
std::optional<std::string> format_mp_reach(const Attributes& a) {
  if (!a.mp_next_hop) return std::nullopt;
  if (!a.mp_link_local) return fmt::format("next hop {}", a.mp_next_hop->to_string());
  return fmt::format("next hop {} {}", a.mp_next_hop->to_string(), a.mp_link_local->to_string());
}
std::optional<std::string> format_extended_communities(const Attributes& a) {
  return joined(a.extended_communities, [](const ExtendedCommunity& c) { return c.to_string(); });
}
std::optional<std::string> format_large_communities(const Attributes& a) {
  return joined(a.large_communities, [](const LargeCommunity& c) { return c.to_string(); });
}

// Ascending codes: the order the builder writes them in.
constexpr std::array<AttributeDescriptor, 16> kDescriptors{{
    {attribute_code::kOrigin, "ORIGIN", kWellKnown, Verdict::withdraw, decode_origin, encode_origin, format_origin},
    {attribute_code::kAsPath, "AS_PATH", kWellKnown, Verdict::withdraw, decode_as_path, encode_as_path, format_as_path},
    {attribute_code::kNextHop, "NEXT_HOP", kWellKnown, Verdict::withdraw, decode_next_hop, nullptr, format_next_hop},
    {attribute_code::kMultiExitDisc, "MULTI_EXIT_DISC", kOptionalNonTransitive, Verdict::withdraw, decode_med,
     encode_med, format_med},
    {attribute_code::kLocalPref, "LOCAL_PREF", kWellKnown, Verdict::withdraw, decode_local_pref, encode_local_pref, format_local_pref},
    {attribute_code::kAtomicAggregate, "ATOMIC_AGGREGATE", kWellKnown, Verdict::discard, decode_atomic_aggregate,
     encode_atomic_aggregate, format_atomic_aggregate},
    {attribute_code::kAggregator, "AGGREGATOR", kOptionalTransitive, Verdict::discard, decode_aggregator,
     encode_aggregator, format_aggregator},
    {attribute_code::kCommunities, "COMMUNITIES", kOptionalTransitive, Verdict::withdraw, decode_communities,
     encode_communities, format_communities},
    {attribute_code::kOriginatorId, "ORIGINATOR_ID", kOptionalNonTransitive, Verdict::withdraw, decode_originator_id,
     encode_originator_id, format_originator_id},
    {attribute_code::kClusterList, "CLUSTER_LIST", kOptionalNonTransitive, Verdict::withdraw, decode_cluster_list,
     encode_cluster_list, format_cluster_list},
    {attribute_code::kMpReachNlri, "MP_REACH_NLRI", kOptionalNonTransitive, Verdict::withdraw, decode_mp_reach,
     nullptr, format_mp_reach},
    {attribute_code::kMpUnreachNlri, "MP_UNREACH_NLRI", kOptionalNonTransitive, Verdict::withdraw, decode_mp_unreach,
     nullptr, nullptr},
    {attribute_code::kExtendedCommunities, "EXTENDED_COMMUNITIES", kOptionalTransitive, Verdict::withdraw,
     decode_extended_communities, encode_extended_communities, format_extended_communities},
    {attribute_code::kAs4Path, "AS4_PATH", kOptionalTransitive, Verdict::discard, decode_as4_path, encode_as4_path, nullptr},
    {attribute_code::kAs4Aggregator, "AS4_AGGREGATOR", kOptionalTransitive, Verdict::discard, decode_as4_aggregator,
     encode_as4_aggregator, nullptr},
    {attribute_code::kLargeCommunity, "LARGE_COMMUNITY", kOptionalTransitive, Verdict::withdraw,
     decode_large_communities, encode_large_communities, format_large_communities},
}};

}  // namespace

const AttributeDescriptor* find_attribute(std::uint8_t code) {
  for (const auto& descriptor : kDescriptors) {
    if (descriptor.code == code) return &descriptor;
  }
  return nullptr;
}

std::span<const AttributeDescriptor> attribute_descriptors() { return kDescriptors; }

void put_attribute(std::vector<std::uint8_t>& out, std::uint8_t flags, std::uint8_t code,
                   std::span<const std::uint8_t> value) {
  const bool extended = value.size() > 255;
  flags = static_cast<std::uint8_t>((flags & ~flag::kExtendedLength) | (extended ? flag::kExtendedLength : 0));
  put8(out, flags);
  put8(out, code);
  if (extended) {
    put16(out, static_cast<std::uint16_t>(value.size()));
  } else {
    put8(out, static_cast<std::uint8_t>(value.size()));
  }
  put_bytes(out, value);
}

}  // namespace cvbgp::speaker::internal

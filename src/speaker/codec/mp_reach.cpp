#include "speaker/codec/internal/mp_reach.hpp"

#include <fmt/format.h>

#include "speaker/codec/internal/nlri.hpp"
#include "speaker/codec/internal/reader.hpp"

namespace cvbgp::speaker::internal {
namespace {

Fault reset(std::string reason) {
  // RFC 4760 names Optional Attribute Error for broken MP attributes.
  return Fault{Verdict::reset, std::move(reason),
               Notification::make(ErrorCode::update_message, update_error::kOptionalAttributeError)};
}

// Reads the next hop a family allows; false when the length does not fit it.
bool read_next_hop(Family family, std::span<const std::uint8_t> nh, Attributes& out) {
  if (is_flowspec(family)) return true;  // carries none; whatever is sent is ignored
  if (family.afi == Afi::ipv4) {
    if (nh.size() != 4) return false;
    out.mp_next_hop = base::IpAddress::v4(nh.data());
    return true;
  }
  if (nh.size() != 16 && nh.size() != 32) return false;
  out.mp_next_hop = base::IpAddress::v6(nh.data());
  if (nh.size() == 32) out.mp_link_local = base::IpAddress::v6(nh.data() + 16);
  return true;
}

}  // namespace

std::optional<std::string> decode_reach_nlri(Family family, std::span<const std::uint8_t> in, Reach& out) {
  out.family = family;
  if (is_flowspec(family)) {
    while (!in.empty()) {
      auto flow = decode_flowspec(family.afi, in);
      if (!flow) return flow.error().message();
      out.flows.push_back(std::move(*flow));
    }
    return std::nullopt;
  }
  if (!decode_prefixes(in, family.afi == Afi::ipv6, out.prefixes)) return std::string("malformed prefix");
  return std::nullopt;
}

std::optional<Fault> decode_mp_reach(std::span<const std::uint8_t> value, DecodeContext& ctx) {
  Reader reader(value);
  std::uint16_t afi = 0;
  std::uint8_t safi = 0;
  std::uint8_t nh_length = 0;
  std::span<const std::uint8_t> nh;
  std::uint8_t reserved = 0;
  if (!reader.u16(afi) || !reader.u8(safi) || !reader.u8(nh_length) || !reader.bytes(nh_length, nh) ||
      !reader.u8(reserved)) {
    return reset("cut short");
  }
  const Family family{static_cast<Afi>(afi), static_cast<Safi>(safi)};
  if (!is_supported(family)) {
    ctx.update.ignored_families.push_back(family);
    return std::nullopt;
  }
  if (!read_next_hop(family, nh, ctx.update.attributes)) {
    return reset(fmt::format("next hop length {} for {}", nh_length, family_name(family)));
  }
  Reach reach;
  if (auto reason = decode_reach_nlri(family, reader.rest(), reach)) {
    return reset(fmt::format("{} NLRI: {}", family_name(family), *reason));
  }
  ctx.update.mp_reach = std::move(reach);
  return std::nullopt;
}

std::optional<Fault> decode_mp_unreach(std::span<const std::uint8_t> value, DecodeContext& ctx) {
  Reader reader(value);
  std::uint16_t afi = 0;
  std::uint8_t safi = 0;
  if (!reader.u16(afi) || !reader.u8(safi)) return reset("cut short");
  const Family family{static_cast<Afi>(afi), static_cast<Safi>(safi)};
  if (!is_supported(family)) {
    ctx.update.ignored_families.push_back(family);
    return std::nullopt;
  }
  Reach reach;
  if (auto reason = decode_reach_nlri(family, reader.rest(), reach)) {
    return reset(fmt::format("{} withdrawn NLRI: {}", family_name(family), *reason));
  }
  ctx.update.mp_unreach = std::move(reach);
  return std::nullopt;
}

}  // namespace cvbgp::speaker::internal

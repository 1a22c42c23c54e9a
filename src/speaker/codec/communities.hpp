// Standard (RFC 1997), extended (RFC 4360) and large (RFC 8092) communities.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvbgp::speaker {

// A standard community: upper 16 bits and lower 16 bits.
using Community = std::uint32_t;

inline constexpr Community kNoExport = 0xFFFFFF01;
inline constexpr Community kNoAdvertise = 0xFFFFFF02;
inline constexpr Community kNoExportSubconfed = 0xFFFFFF03;

constexpr Community make_community(std::uint16_t high, std::uint16_t low) {
  return (static_cast<std::uint32_t>(high) << 16) | low;
}
// "65535:65281"
std::string community_to_string(Community community);
// Two decimal halves joined by a colon; the names "no-export",
// "no-advertise" and "no-export-subconfed" are read too.
std::optional<Community> parse_community(std::string_view text);

struct ExtendedCommunity {
  std::array<std::uint8_t, 8> bytes{};

  std::uint8_t type() const { return bytes[0]; }
  std::uint8_t subtype() const { return bytes[1]; }
  bool is_transitive() const { return (bytes[0] & 0x40) == 0; }

  // FlowSpec traffic-rate (0x80/0x06): a 2-octet AS field (AS_TRANS for an
  // AS that needs four octets) and the rate in bytes per second as an IEEE
  // float; rate 0 discards.
  static ExtendedCommunity traffic_rate(std::uint32_t asn, float bytes_per_second);
  // Route target, 2-octet AS specific (0x00/0x02) or 4-octet AS (0x02/0x02).
  static ExtendedCommunity route_target(std::uint32_t asn, std::uint32_t value);
  std::optional<float> traffic_rate_value() const;
  // "rate:65000:800", "rt:65000:100", otherwise the eight octets in hex.
  std::string to_string() const;

  friend auto operator<=>(const ExtendedCommunity&, const ExtendedCommunity&) = default;
};

struct LargeCommunity {
  std::uint32_t global = 0;
  std::uint32_t local1 = 0;
  std::uint32_t local2 = 0;

  // "65550:0:100"
  std::string to_string() const;
  static std::optional<LargeCommunity> parse(std::string_view text);

  friend auto operator<=>(const LargeCommunity&, const LargeCommunity&) = default;
};

}  // namespace cvbgp::speaker

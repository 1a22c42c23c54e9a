// Capabilities advertised in OPEN (RFC 5492).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speaker/codec/family.hpp"

namespace cvbgp::speaker {

namespace capability_code {
inline constexpr std::uint8_t kMultiprotocol = 1;
inline constexpr std::uint8_t kRouteRefresh = 2;
inline constexpr std::uint8_t kExtendedMessage = 6;
inline constexpr std::uint8_t kGracefulRestart = 64;
inline constexpr std::uint8_t kFourOctetAs = 65;
inline constexpr std::uint8_t kEnhancedRouteRefresh = 70;
inline constexpr std::uint8_t kRouteRefreshOld = 128;
}  // namespace capability_code

// A capability this speaker does not act on, kept for listings.
struct RawCapability {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> value;

  friend bool operator==(const RawCapability&, const RawCapability&) = default;
};

struct Capabilities {
  std::vector<Family> multiprotocol;  // in the peer's order, without repeats
  bool route_refresh = false;
  bool extended_message = false;
  std::optional<std::uint32_t> four_octet_as;
  std::vector<RawCapability> other;

  bool has(Family family) const;
  // "mp(ipv4-unicast) route-refresh as4(65550)" for logs and listings.
  std::string to_string() const;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace cvbgp::speaker

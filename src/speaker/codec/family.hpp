// Address families the speaker carries: AFI/SAFI pairs of RFC 4760.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cvbgp::speaker {

enum class Afi : std::uint16_t { ipv4 = 1, ipv6 = 2 };
enum class Safi : std::uint8_t { unicast = 1, multicast = 2, flowspec = 133 };

struct Family {
  Afi afi = Afi::ipv4;
  Safi safi = Safi::unicast;

  friend auto operator<=>(const Family&, const Family&) = default;
};

inline constexpr Family kIpv4Unicast{Afi::ipv4, Safi::unicast};
inline constexpr Family kIpv6Unicast{Afi::ipv6, Safi::unicast};
inline constexpr Family kIpv4Multicast{Afi::ipv4, Safi::multicast};
inline constexpr Family kIpv4FlowSpec{Afi::ipv4, Safi::flowspec};
inline constexpr Family kIpv6FlowSpec{Afi::ipv6, Safi::flowspec};

// The five families above; others are refused in capabilities and MP attributes.
bool is_supported(Family family);
bool is_flowspec(Family family);

// "ipv4-unicast", "ipv6-unicast", "ipv4-multicast", "ipv4-flowspec",
// "ipv6-flowspec"; "afi-N-safi-M" for anything else.
std::string family_name(Family family);
std::optional<Family> parse_family(std::string_view name);

}  // namespace cvbgp::speaker

#include "bgp/fabric_tag.hpp"

#include <fmt/format.h>

namespace cvbgp::bgp {

std::uint32_t edge_community_value(std::string_view short_name) {
  constexpr std::uint32_t kOffsetBasis = 2166136261u;
  constexpr std::uint32_t kPrime = 16777619u;
  std::uint32_t hash = kOffsetBasis;
  for (char c : short_name) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= kPrime;
  }
  return hash % 10000u;
}

std::string origin_tag(std::uint32_t asn, std::string_view short_name) {
  return fmt::format("{}:1:{}", asn, edge_community_value(short_name));
}

}  // namespace cvbgp::bgp

#include "speaker/codec/family.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

namespace cvbgp::speaker {
namespace {

struct NamedFamily {
  Family family;
  std::string_view name;
};

constexpr std::array<NamedFamily, 5> kNamed{{
    {kIpv4Unicast, "ipv4-unicast"},
    {kIpv6Unicast, "ipv6-unicast"},
    {kIpv4Multicast, "ipv4-multicast"},
    {kIpv4FlowSpec, "ipv4-flowspec"},
    {kIpv6FlowSpec, "ipv6-flowspec"},
}};

}  // namespace

bool is_supported(Family family) {
  for (const auto& named : kNamed) {
    if (named.family == family) return true;
  }
  return false;
}

bool is_flowspec(Family family) { return family.safi == Safi::flowspec; }

std::string family_name(Family family) {
  for (const auto& named : kNamed) {
    if (named.family == family) return std::string(named.name);
  }
  return fmt::format("afi-{}-safi-{}", static_cast<unsigned>(family.afi), static_cast<unsigned>(family.safi));
}

std::optional<Family> parse_family(std::string_view name) {
  for (const auto& named : kNamed) {
    if (named.name == name) return named.family;
  }
  return std::nullopt;
}

}  // namespace cvbgp::speaker

#include "speaker/peer_settings_check.hpp"

#include <algorithm>

namespace cvbgp::speaker {

base::Result<std::pair<base::IpAddress, PeerSettings>> normalize_peer_settings(PeerSettings s) {
  auto address = base::IpAddress::parse(s.address);
  if (!address) return base::fail("invalid peer address {:?}", s.address);
  s.address = address->to_string();
  if (s.peer_as == 0) return base::fail("peer {}: AS 0", s.address);
  if (s.password.size() > 80) return base::fail("peer {}: password longer than 80 bytes", s.address);
  if (!s.local_address.empty()) {
    auto local = base::IpAddress::parse(s.local_address);
    if (!local) return base::fail("peer {}: invalid local address {:?}", s.address, s.local_address);
    if (local->family() != address->family())
      return base::fail("peer {}: local address {} of another family", s.address, s.local_address);
    s.local_address = local->to_string();
  }
  if (!s.route_reflector.cluster_id.empty()) {
    auto id = base::IpAddress::parse(s.route_reflector.cluster_id);
    if (!id || !id->is_v4())
      return base::fail("peer {}: cluster id {:?} is not an IPv4 address", s.address, s.route_reflector.cluster_id);
  }
  std::vector<Family> families;
  for (auto f : s.families) {
    if (!is_supported(f)) return base::fail("peer {}: unsupported family {}", s.address, family_name(f));
    if (std::find(families.begin(), families.end(), f) == families.end()) families.push_back(f);
  }
  if (families.empty()) families = {kIpv4Unicast, kIpv6Unicast};
  s.families = std::move(families);
  return std::pair{*address, std::move(s)};
}

}  // namespace cvbgp::speaker

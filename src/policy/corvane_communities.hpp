// The fixed set of standard community texts that the community list and the
// communities page show. The values use the operator's own AS number 65550,
// not the configured local AS.
#pragma once

#include <cstdint>
#include <string>


namespace cvbgp::policy {

struct CorvaneCommunities {
  std::uint32_t own_asn = 0;
  std::string customer_route;
  std::string internal_route;
  std::string blackhole;
  std::string no_export;
  std::string loc_houston;
  std::string loc_kansas_city;
  std::string loc_orlando;
  std::string loc_los_angeles;
  std::string prepend_once;
  std::string prepend_twice;
  std::string prepend_thrice;
  std::string no_cogent;
  std::string no_wholesale;

  friend bool operator==(const CorvaneCommunities&, const CorvaneCommunities&) = default;
};

inline constexpr std::uint32_t kCorvaneOwnAsn = 65550;

// The set with its fixed values.
CorvaneCommunities corvane_communities();

}  // namespace cvbgp::policy

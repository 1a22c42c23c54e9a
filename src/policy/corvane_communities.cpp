#include "policy/corvane_communities.hpp"

#include <fmt/format.h>

namespace cvbgp::policy {

namespace {

std::string own(std::uint16_t n) { return fmt::format("{}:{}", kCorvaneOwnAsn, n); }

}  // namespace

CorvaneCommunities corvane_communities() {
  return CorvaneCommunities{
      .own_asn = kCorvaneOwnAsn,
      .customer_route = own(100),
      .internal_route = own(200),
      .blackhole = own(666),
      .no_export = "65535:65281",
      .loc_houston = own(101),
      .loc_kansas_city = own(102),
      .loc_orlando = own(103),
      .loc_los_angeles = own(104),
      .prepend_once = own(201),
      .prepend_twice = own(202),
      .prepend_thrice = own(203),
      .no_cogent = own(301),
      .no_wholesale = own(302),
  };
}

}  // namespace cvbgp::policy

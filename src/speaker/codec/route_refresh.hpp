// ROUTE-REFRESH messages (RFC 2918).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "speaker/codec/family.hpp"
#include "speaker/codec/notification.hpp"

namespace cvbgp::speaker {

struct RouteRefresh {
  Family family;
  std::uint8_t subtype = 0;  // the reserved octet; 0 is a plain request

  friend bool operator==(const RouteRefresh&, const RouteRefresh&) = default;
};

std::vector<std::uint8_t> encode_route_refresh(const RouteRefresh& refresh);
// A body that is not exactly four octets is a length error.
std::expected<RouteRefresh, Notification> decode_route_refresh(std::span<const std::uint8_t> body);

}  // namespace cvbgp::speaker

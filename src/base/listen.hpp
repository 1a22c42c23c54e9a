// Listen addresses in the "host:port" form (":80", "0.0.0.0:8081", "[::]:179").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::base {

struct ListenAddress {
  std::string host;  // empty = all interfaces
  std::uint16_t port = 0;
};

// An empty text is the HTTP default: all interfaces, port 80.
Result<ListenAddress> parse_listen_address(std::string_view text);

}  // namespace cvbgp::base

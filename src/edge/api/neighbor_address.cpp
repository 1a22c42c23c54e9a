#include "edge/api/neighbor_address.hpp"

#include <string>

#include <boost/asio/ip/address.hpp>

namespace cvbgp::edge::api {

base::Result<void> check_neighbor_address(std::string_view text) {
  boost::system::error_code ec;
  // A zone suffix ("%eth0") names an interface of this host, never a peer's address.
  if (!text.empty() && text.find('%') == std::string_view::npos) {
    (void)boost::asio::ip::make_address(std::string(text), ec);
    if (!ec) return {};
  }
  return base::fail("invalid neighbor address: {}", text);
}

}  // namespace cvbgp::edge::api

// A loopback port that was free a moment ago, for listeners that bind by
// address rather than on port 0. Header-only: it needs Boost only.
#pragma once

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace cvbgp::test {

inline std::uint16_t free_port(const char* address = "127.0.0.1") {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address(address), 0});
  return a.local_endpoint().port();
}

}  // namespace cvbgp::test

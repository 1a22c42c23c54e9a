// A port that was free a moment ago, for listeners that bind by address
// rather than on port 0. Header-only: it needs Boost only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace cvbgp::test {

// Picked below the kernel's ephemeral range (32768 and up): a port from that
// range is what other tests' outgoing connections take between this probe and
// the listener's bind. Below 29500 too, where the interop tests' fixed BGP
// ports start. Free on the family's wildcard address, which also
// rules out every specific address, as daemons listen for BGP on all of them.
inline std::uint16_t free_port(const char* address = "127.0.0.1") {
  namespace ip = boost::asio::ip;
  thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  std::uniform_int_distribution<int> pick(20000, 29000);
  const bool v6 = ip::make_address(address).is_v6();
  boost::asio::io_context io;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(rng));
    boost::system::error_code ec;
    ip::tcp::acceptor a(io);
    a.open(v6 ? ip::tcp::v6() : ip::tcp::v4(), ec);
    if (!ec) a.bind({v6 ? ip::tcp::v6() : ip::tcp::v4(), port}, ec);
    if (!ec) return port;
  }
  throw std::runtime_error(std::string("no free port for ") + address);
}

}  // namespace cvbgp::test

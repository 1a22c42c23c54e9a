// The BGP listening sockets: one IPv4 and one IPv6 (v6-only) socket on the
// same port, so that TCP MD5 keys and peer addresses keep their own family.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"
#include "base/ip.hpp"

namespace cvbgp::speaker::transport {

class Listener {
 public:
  // Called on an I/O thread for every accepted connection.
  using Accept = std::function<void(const base::IpAddress& remote, boost::asio::ip::tcp::socket socket)>;

  // Port 0 picks a free port (the same for both families).
  static base::Result<std::unique_ptr<Listener>> open(boost::asio::io_context& io, std::uint16_t port,
                                                      Accept accept);
  ~Listener();

  std::uint16_t port() const { return port_; }
  // On every socket that can reach `peer`; an empty key removes it.
  base::Result<void> set_md5_key(const base::IpAddress& peer, std::string_view key);
  void close();

 private:
  explicit Listener(Accept accept);
  void accept_next(boost::asio::ip::tcp::acceptor& acceptor);

  Accept accept_;
  std::optional<boost::asio::ip::tcp::acceptor> v4_, v6_;
  std::uint16_t port_ = 0;
  std::shared_ptr<bool> alive_;
};

// The address of a socket's peer in our own form (IPv4-mapped IPv6 unmapped).
base::IpAddress address_of(const boost::asio::ip::address& address);

}  // namespace cvbgp::speaker::transport

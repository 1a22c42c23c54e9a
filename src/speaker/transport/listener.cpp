#include "speaker/transport/listener.hpp"

#include <fcntl.h>

#include <boost/asio/ip/v6_only.hpp>

#include "speaker/transport/socket_options.hpp"

namespace cvbgp::speaker::transport {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::IpAddress address_of(const asio::ip::address& address) {
  if (address.is_v4()) return base::IpAddress::v4(address.to_v4().to_uint());
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return base::IpAddress::v4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_uint());
  auto bytes = v6.to_bytes();
  return base::IpAddress::v6(bytes.data());
}

Listener::Listener(Accept accept)
    : accept_(std::move(accept)), alive_(std::make_shared<bool>(true)) {}

Listener::~Listener() { close(); }

base::Result<std::unique_ptr<Listener>> Listener::open(asio::io_context& io, std::uint16_t port, Accept accept) {
  std::unique_ptr<Listener> l(new Listener(std::move(accept)));
  boost::system::error_code ec;
  auto bind = [&](tcp::acceptor& a, tcp::endpoint ep, bool v6) -> boost::system::error_code {
    boost::system::error_code e;
    a.open(ep.protocol(), e);
    if (e) return e;
    // Programs started later must not inherit the BGP port.
    ::fcntl(a.native_handle(), F_SETFD, FD_CLOEXEC);
    a.set_option(tcp::acceptor::reuse_address(true), e);
    if (v6) a.set_option(asio::ip::v6_only(true), e);
    a.bind(ep, e);
    if (e) return e;
    a.listen(asio::socket_base::max_listen_connections, e);
    return e;
  };
  l->v4_.emplace(io);
  if ((ec = bind(*l->v4_, tcp::endpoint(tcp::v4(), port), false)))
    return base::fail("listening on 0.0.0.0:{}: {}", port, ec.message());
  l->port_ = l->v4_->local_endpoint().port();
  l->v6_.emplace(io);
  if ((ec = bind(*l->v6_, tcp::endpoint(tcp::v6(), l->port_), true))) {
    // A host without IPv6 still serves IPv4; a port taken on IPv6 is an error.
    if (ec != asio::error::address_family_not_supported && ec != boost::system::errc::address_not_available)
      return base::fail("listening on [::]:{}: {}", l->port_, ec.message());
    l->v6_.reset();
  }
  l->accept_next(*l->v4_);
  if (l->v6_) l->accept_next(*l->v6_);
  return l;
}

void Listener::accept_next(tcp::acceptor& acceptor) {
  acceptor.async_accept([this, &acceptor, alive = alive_](boost::system::error_code ec, tcp::socket socket) {
    if (!*alive || !acceptor.is_open()) return;
    if (!ec) {
      boost::system::error_code e;
      auto remote = socket.remote_endpoint(e);
      if (!e) accept_(address_of(remote.address()), std::move(socket));
    }
    accept_next(acceptor);
  });
}

base::Result<void> Listener::set_md5_key(const base::IpAddress& peer, std::string_view key) {
  auto& acceptor = peer.is_v4() ? v4_ : v6_;
  if (!acceptor || !acceptor->is_open()) return {};
  if (auto r = transport::set_md5_key(acceptor->native_handle(), peer, key); !r)
    return base::fail(r.error().wrapf("listening socket"));
  return {};
}

void Listener::close() {
  *alive_ = false;
  boost::system::error_code ec;
  if (v4_) v4_->close(ec);
  if (v6_) v6_->close(ec);
}

}  // namespace cvbgp::speaker::transport

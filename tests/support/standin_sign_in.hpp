// Signs in at an admin listener on 127.0.0.1 whose OAuth settings name the
// stand-in account service (support/oauth_provider.hpp), the way a browser
// does: "/oauth/start", the service's authorize redirect, "/auth/callback"
// with the state cookie. Header-only: it needs Boost only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace cvbgp::test {

namespace standin_detail {

struct Hop {
  int status = 0;
  std::string location;
  std::vector<std::string> set_cookies;
};

inline std::optional<Hop> get(std::uint16_t port, const std::string& target, const std::string& cookie,
                              const std::string& host = "127.0.0.1") {
  namespace bhttp = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address(host), port}, ec);
  if (ec) return std::nullopt;
  timeval tv{.tv_sec = 20, .tv_usec = 0};  // the callback waits on the token exchange
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bhttp::request<bhttp::string_body> req{bhttp::verb::get, target, 11};
  req.set(bhttp::field::host, host + ":" + std::to_string(port));
  if (!cookie.empty()) req.set(bhttp::field::cookie, cookie);
  req.prepare_payload();
  bhttp::write(socket, req, ec);
  if (ec) return std::nullopt;
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res, ec);
  if (ec) return std::nullopt;
  Hop hop{static_cast<int>(res.result_int()), std::string(res[bhttp::field::location]), {}};
  for (auto [it, end] = res.equal_range(bhttp::field::set_cookie); it != end; ++it)
    hop.set_cookies.emplace_back(it->value());
  return hop;
}

inline std::string cookie_value(const Hop& hop, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  for (const auto& c : hop.set_cookies)
    if (c.starts_with(prefix)) return c.substr(prefix.size(), c.find(';') - prefix.size());
  return {};
}

// "http://127.0.0.1:8080/p?q" -> {8080, "/p?q"}; a URL without a port keeps `port`.
inline std::pair<std::uint16_t, std::string> split_url(const std::string& url, std::uint16_t port) {
  auto scheme = url.find("://");
  auto host_start = scheme == std::string::npos ? 0 : scheme + 3;
  auto slash = url.find('/', host_start);
  auto authority = url.substr(host_start, slash == std::string::npos ? std::string::npos : slash - host_start);
  if (auto colon = authority.rfind(':'); colon != std::string::npos)
    port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));
  return {port, slash == std::string::npos ? "/" : url.substr(slash)};
}

}  // namespace standin_detail

// The "bgp_session" cookie value, or nullopt when any hop failed or the
// listener refused the account. `admin_host`: the listener's loopback address.
inline std::optional<std::string> sign_in_with_standin(std::uint16_t admin_port,
                                                       const std::string& admin_host = "127.0.0.1") {
  using namespace standin_detail;
  auto start = get(admin_port, "/oauth/start", "", admin_host);
  if (!start || start->location.empty()) return std::nullopt;
  const auto state = cookie_value(*start, "oauth_state");
  auto [provider_port, authorize] = split_url(start->location, admin_port);
  auto at_provider = get(provider_port, authorize, "");
  if (!at_provider || at_provider->location.empty()) return std::nullopt;
  auto callback =
      get(admin_port, split_url(at_provider->location, admin_port).second, "oauth_state=" + state, admin_host);
  if (!callback) return std::nullopt;
  auto session = cookie_value(*callback, "bgp_session");
  if (session.empty()) return std::nullopt;
  return session;
}

}  // namespace cvbgp::test

/*
 * Admits a deployer request by its key: the guard takes the key from the request, works out the
 * client's address, and has the store check the key and note the use. The record and a user made
 * from it are left on the request before the next handler runs. A missing key and a refused one
 * both end in 401, with different messages.
 */
#include "api/auth/deployer_guard.hpp"

#include <boost/asio/ip/address.hpp>

#include "api/auth/session_user.hpp"
#include "base/ascii.hpp"

namespace cvbgp::api {

namespace {

boost::asio::ip::address plain_address(boost::asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

// The first address of a forwarding header, when every entry is an address.
std::optional<std::string> first_forwarded(std::string_view header) {
  if (base::trim_blank(header).empty()) return std::nullopt;
  std::optional<std::string> first;
  while (true) {
    const auto comma = header.find(',');
    const auto entry = base::trim_blank(header.substr(0, comma));
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(entry), ec);
    if (ec) return std::nullopt;
    if (!first) first = plain_address(a).to_string();
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return first;
}

bool trusted_peer(const boost::asio::ip::address& peer, const std::vector<std::string>& trusted) {
  for (const auto& t : trusted) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(t, ec);
    if (!ec && plain_address(a) == peer) return true;
  }
  return false;
}

}  // namespace

std::string presented_deployer_key(const http::Request& req) {
  constexpr std::string_view kBearer = "Bearer ";
  const std::string_view auth = req.header("Authorization");
  if (auth.starts_with(kBearer)) return std::string(base::trim_space(auth.substr(kBearer.size())));
  return std::string(req.header(kDeployerKeyHeader));
}

std::string client_address(const http::Request& req, const std::vector<std::string>& trusted_proxies) {
  const auto peer = plain_address(req.remote().address());
  if (trusted_peer(peer, trusted_proxies)) {
    if (auto a = first_forwarded(req.header("X-Forwarded-For"))) return *a;
    if (auto a = first_forwarded(req.header("X-Real-IP"))) return *a;
  }
  return peer.to_string();
}

http::Middleware deployer_auth_middleware(DeployerKeyStore& keys, const std::vector<std::string>& trusted_proxies) {
  return [&keys, &trusted_proxies](http::Request& req,
                                   const http::Next& next) -> boost::asio::awaitable<http::Response> {
    const std::string key = presented_deployer_key(req);
    if (key.empty()) co_return http::error(http::Status::unauthorized, kDeployerKeyRequired);
    auto record = keys.validate(key, client_address(req, trusted_proxies));
    if (!record) co_return http::error(http::Status::unauthorized, kDeployerKeyInvalid);
    // Copies the id and name first, because the next line moves the record away.
    req.set_value(std::string(kUserKey), SessionUser{record->id, record->name, std::string(kRoleDeployer)});
    req.set_value(std::string(kDeployerKeyKey), std::move(*record));
    co_return co_await next();
  };
}

}  // namespace cvbgp::api

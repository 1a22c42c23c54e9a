#include "api/access.hpp"

namespace cvbgp::api {

std::string_view access_name(Access access) {
  switch (access) {
    case Access::public_route: return "public";
    case Access::websocket: return "websocket";
    case Access::console: return "console";
    case Access::api: return "api";
    case Access::deployer: return "deployer";
  }
  return "unknown";
}

Guards Guards::refuse_all() {
  auto unauthorized = [](http::Request&, const http::Next&) -> boost::asio::awaitable<http::Response> {
    co_return http::error(http::Status::unauthorized, "authorization required");
  };
  auto to_login = [](http::Request&, const http::Next&) -> boost::asio::awaitable<http::Response> {
    co_return http::redirect(http::Status::found, "/login");
  };
  return Guards{.console = to_login, .api = unauthorized, .deployer = unauthorized};
}

}  // namespace cvbgp::api

#include "edge/api/secret_guard.hpp"

#include "crypto/digest.hpp"

namespace cvbgp::edge::api {

http::Middleware secret_guard(std::string secret) {
  return [secret = std::move(secret)](http::Request& req,
                                      const http::Next& next) -> boost::asio::awaitable<http::Response> {
    // Digests of equal length are compared, so the time tells neither how
    // much of a guess was right nor how long the secret is.
    if (secret.empty() ||
        !crypto::constant_time_equal(crypto::sha256_hex(req.header("X-Edge-Secret")), crypto::sha256_hex(secret)))
      co_return http::error(http::Status::unauthorized, "invalid secret");
    co_return co_await next();
  };
}

}  // namespace cvbgp::edge::api

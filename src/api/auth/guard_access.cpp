/*
 * Builds both guards as coroutines that either answer the request themselves or store a
 * SessionUser on it and await `next`. The API guard looks at the session only when the key header
 * is absent or empty, so a bad key ends in 401 even beside a good cookie. The lambdas capture
 * `this`, so the AccessGuards object must outlive the routes that use them.
 */
#include "api/auth/guard_access.hpp"

#include "api/auth/guard_origin.hpp"
#include "api/auth/session_revocations.hpp"

namespace cvbgp::api {

namespace {

bool changes_state(http::Verb method) {
  return method == http::Verb::post || method == http::Verb::put || method == http::Verb::patch ||
         method == http::Verb::delete_;
}

}  // namespace

http::Middleware AccessGuards::auth_page_middleware() const {
  return [this](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    if (!sign_in_.has_oauth()) co_return http::redirect(http::Status::found, "/login");
    auto user = sign_in_.validate_session(req);
    if (!user) co_return http::redirect(http::Status::found, "/login");
    req.set_value(std::string(kUserKey), *user);
    co_return co_await next();
  };
}

http::Middleware AccessGuards::auth_api_middleware() const {
  return [this](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
    std::string key(req.header(kAdminKeyHeader));
    if (!key.empty()) {
      // The local copy of the shared pointer keeps the authenticator alive across the co_await.
      AdminKeyVerdict verdict;
      // On the authenticator's own pool: a flood of unknown keys waits there.
      if (auto auth = machine_auth_) verdict = co_await auth->check(key);
      // A session cookie sent along is not consulted.
      if (!verdict.valid) co_return http::error(http::Status::unauthorized, "invalid admin API key");
      req.set_value(std::string(kUserKey),
                    SessionUser{std::string(kRoleMachine), verdict.name, std::string(kRoleMachine)});
      co_return co_await next();
    }
    if (sign_in_.has_oauth()) {
      if (auto session = sign_in_.session(req)) {
        // A browser sends the cookie with another site's form too.
        std::string_view origin = req.header("Origin");
        // A request without an Origin passes, and so does a read whatever its Origin; a POST from
        // a page on host `a` to Host `b` gets 403.
        if (changes_state(req.method()) && !origin.empty() && !same_origin(origin, req.header("Host")))
          co_return http::error(http::Status::forbidden, "cross-origin request refused");
        req.set_value(std::string(kUserKey), std::move(session->user));
        // Only `user` was moved out above, so the signature is still intact here.
        req.set_value(std::string(kSessionKey), session_fingerprint(session->signature));
        co_return co_await next();
      }
    }
    co_return http::error(http::Status::unauthorized, "authorization required");
  };
}

}  // namespace cvbgp::api

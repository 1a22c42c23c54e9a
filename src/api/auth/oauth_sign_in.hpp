// The OAuth authorisation-code sign-in: the login page, the start, the
// callback and the logout, and the session check the guards use. Only
// accounts that the account service marks as administrators get a session.
//
// The handlers share nothing but the settings, fixed at construction. The
// calls to the account service run on the worker pool.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "api/auth/auth_login_page.hpp"
#include "api/auth/oauth_settings.hpp"
#include "api/auth/session_revocations.hpp"
#include "api/auth/session_token.hpp"
#include "api/auth/session_user.hpp"
#include "base/error.hpp"
#include "base/worker_pool.hpp"
#include "http/client.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::api {

class SignIn {
 public:
  // `revocations`: the sessions ended at logout, outliving this; null: a
  // logout only clears the cookie.
  SignIn(OAuthSettings settings, std::shared_ptr<http::HttpClient> client, base::WorkerPool& pool,
         LoginRenderer render_login = plain_login_page, SessionRevocations* revocations = nullptr);

  bool has_oauth() const { return settings_.has_oauth(); }

  // The session cookie's principal: "no session cookie", then the token's
  // own checks (session_token.hpp), then "session ended" for a token
  // revoked at logout. The texts stay inside the server.
  base::Result<SessionUser> validate_session(const http::Request& req) const;
  // The same with the token's expiry and signature.
  base::Result<SessionToken> session(const http::Request& req) const;
  // Revokes the cookie's session for the rest of its life; its fingerprint
  // when a live session ended, nullopt when there was none.
  std::optional<std::string> end_session(const http::Request& req) const;

  http::Response handle_login(http::Request& req) const;
  http::Response handle_oauth_start(http::Request& req) const;
  boost::asio::awaitable<http::Response> handle_oauth_callback(http::Request& req) const;
  http::Response handle_logout(http::Request& req) const;

  // GET "/login", "/oauth/start", "/auth/callback" and "/auth/logout"
  // (end_session, then handle_logout), no guard.
  void register_routes(http::Group& root) const;

 private:
  // The redirect URI: the configured callback, else one on the request's host
  // (empty when the Host header cannot stand in a URL).
  std::string redirect_uri(const http::Request& req) const;
  bool secure_cookies(const std::string& redirect) const;
  http::Response fail_to_login(std::string_view reason) const;
  // A token for `user` that expires a session's lifetime from now and was
  // never revoked.
  std::string new_session_token(const SessionUser& user) const;

  OAuthSettings settings_;
  std::shared_ptr<http::HttpClient> client_;
  base::WorkerPool& pool_;
  LoginRenderer render_login_;
  SessionRevocations* revocations_;
};

}  // namespace cvbgp::api

/*
 * Takes a browser through the sign-in: the start puts a random state in a cookie and in the
 * redirect to the account service, and the callback compares the two, trades the code for an
 * access token and that for the account, and sets a signed session cookie. Live sessions are not
 * stored on the server: each check reads the token from the cookie again. Only sessions ended at
 * logout are remembered, in the revocation table, which both the check and the making of new
 * tokens consult.
 */
#include "api/auth/oauth_sign_in.hpp"

#include <fmt/format.h>

#include "api/auth/auth_cookie.hpp"
#include "api/auth/guard_origin.hpp"
#include "api/auth/oauth_client.hpp"
#include "api/auth/session_token.hpp"
#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "http/url.hpp"

namespace cvbgp::api {

namespace {

// 16 random bytes as 32 hexadecimal digits.
std::string generate_state() { return crypto::random_hex(16); }

http::Response invalid_host() { return http::error(http::Status::bad_request, "invalid Host header"); }

}  // namespace

// The pool is held by reference, so it must outlive this object and the callbacks still waiting on
// it.
SignIn::SignIn(OAuthSettings settings, std::shared_ptr<http::HttpClient> client, base::WorkerPool& pool,
               LoginRenderer render_login, SessionRevocations* revocations)
    : settings_(std::move(settings)),
      client_(std::move(client)),
      pool_(pool),
      render_login_(std::move(render_login)),
      revocations_(revocations) {}

// Undoes the escaping that the callback applied to the cookie, lets `read_session_token` check the
// token against the key and the current time, and looks up revocations last, since the lookup
// needs the signature just read.
base::Result<SessionToken> SignIn::session(const http::Request& req) const {
  auto raw = req.cookie(kSessionCookie);
  if (!raw) return base::fail("no session cookie");
  auto token = http::percent_decode(*raw, true);
  if (!token) return base::fail("invalid token format");
  auto read = read_session_token(settings_.session_key, *token, base::unix_seconds(base::now()));
  if (!read) return read;
  if (revocations_ && revocations_->revoked(session_fingerprint(read->signature))) return base::fail("session ended");
  return read;
}

base::Result<SessionUser> SignIn::validate_session(const http::Request& req) const {
  auto read = session(req);
  if (!read) return base::fail(read.error());
  return std::move(read->user);
}

std::string SignIn::new_session_token(const SessionUser& user) const {
  auto expiry = base::unix_seconds(base::now()) + kSessionLifetime.count();
  // The token depends on the key, the user and the expiry in whole seconds. If the one expiring at
  // second 5000 was revoked, 4999 is tried, then 4998, until a signature is not in the table. The
  // signature is the text after the last dot.
  std::string token = create_session_token(settings_.session_key, user, expiry);
  // A sign-in in the second of an earlier logout of the same account would
  // make that ended token again: a second less makes another one.
  while (revocations_ && revocations_->revoked(session_fingerprint(token.substr(token.rfind('.') + 1))))
    token = create_session_token(settings_.session_key, user, --expiry);
  return token;
}

std::optional<std::string> SignIn::end_session(const http::Request& req) const {
  if (!revocations_) return std::nullopt;
  // Only a token this server signed, so nobody fills the table with made-up ones.
  auto read = session(req);
  // A missing, invalid or already revoked token stops here and adds nothing to the table.
  if (!read) return std::nullopt;
  std::string fingerprint = session_fingerprint(read->signature);
  // False when another request revoked the same session after the check above, so of two
  // simultaneous logouts only one gets the fingerprint.
  if (!revocations_->revoke(fingerprint, read->expiry_unix, base::unix_seconds(base::now()))) return std::nullopt;
  return fingerprint;
}

std::string SignIn::redirect_uri(const http::Request& req) const {
  if (!settings_.callback_url.empty()) return settings_.callback_url;
  std::string_view host = req.header("Host");
  if (!valid_host(host)) return {};
  return fmt::format("https://{}/auth/callback", host);
}

// The scheme of the redirect URI decides, in upper or lower case; a callback configured with plain
// http gives false, and so does an empty URI.
bool SignIn::secure_cookies(const std::string& redirect) const {
  return redirect.size() >= 8 && base::iequals(std::string_view(redirect).substr(0, 8), "https://");
}

// The reason goes into the query as it stands, so callers must pass it already escaped, with `+`
// for a space.
http::Response SignIn::fail_to_login(std::string_view reason) const {
  return http::redirect(http::Status::found, fmt::format("/login?error={}", reason));
}

http::Response SignIn::handle_login(http::Request& req) const {
  LoginPageData data{req.query("error").value_or(""), req.query("msg").value_or(""), has_oauth()};
  if (has_oauth() && validate_session(req)) return http::redirect(http::Status::found, "/");
  return render_login_(data);
}

http::Response SignIn::handle_oauth_start(http::Request& req) const {
  if (!has_oauth()) return http::redirect(http::Status::found, "/login?error=OAuth+not+configured");
  std::string redirect = redirect_uri(req);
  if (redirect.empty()) return invalid_host();
  std::string state = generate_state();
  std::string location = settings_.auth_url;
  // The configured URL may already carry a query; the parameters then continue it with `&` instead
  // of starting a second one.
  location += settings_.auth_url.find('?') == std::string::npos ? '?' : '&';
  location += fmt::format("client_id={}&redirect_uri={}&response_type=code&scope={}&state={}",
                          http::query_escape(settings_.client_id), http::query_escape(redirect),
                          http::query_escape("account.read"), state);
  http::Response res = http::redirect(http::Status::found, location);
  // Ties the answer to the browser that began the sign-in: the callback refuses a state without
  // this cookie.
  add_cookie(res, cookie_header(kStateCookie, state, kStateLifetime, secure_cookies(redirect)));
  return res;
}

boost::asio::awaitable<http::Response> SignIn::handle_oauth_callback(http::Request& req) const {
  if (auto denied = req.query("error"); denied && !denied->empty()) {
    log::warn("OAuth denied", {{"error", *denied}});
    co_return fail_to_login("Access+denied");
  }
  std::string state = req.query("state").value_or("");
  auto cookie = req.cookie(kStateCookie);
  // The test for an empty state is needed because a missing parameter would otherwise equal an
  // empty cookie.
  if (!cookie || state.empty() || !crypto::constant_time_equal(state, *cookie)) {
    log::warn("OAuth state mismatch");
    co_return fail_to_login("Invalid+state");
  }
  // Worked out again as in handle_oauth_start. OAuth requires the token request to repeat the
  // redirect URI of the authorisation request, so both must come out the same.
  std::string redirect = redirect_uri(req);
  if (redirect.empty()) co_return invalid_host();
  bool secure = secure_cookies(redirect);

  // Every answer from here on clears the state cookie.
  auto finish = [secure](http::Response res) {
    add_cookie(res, clearing_cookie_header(kStateCookie, secure));
    return res;
  };

  std::string code = req.query("code").value_or("");
  if (code.empty()) co_return finish(fail_to_login("No+authorization+code"));

  const base::Context& ctx = req.context();
  // The client blocks, so the call runs on the pool while the coroutine is suspended. Capturing by
  // reference works because the coroutine frame keeps these locals until the awaited call is done.
  auto token = co_await pool_.run([&] {
    return exchange_oauth_code(*client_, ctx, settings_.token_url, code, settings_.client_id,
                               settings_.client_secret, redirect);
  });
  if (!token) {
    log::error("OAuth token exchange failed", {{"error", token.error()}});
    co_return finish(fail_to_login("Token+exchange+failed"));
  }
  auto account = co_await pool_.run(
      [&] { return fetch_corvane_account(*client_, ctx, settings_.userinfo_url, token->access_token); });
  if (!account) {
    log::error("Failed to fetch Corvane account", {{"error", account.error()}});
    co_return finish(fail_to_login("Failed+to+fetch+account"));
  }
  // Tested before a session token is made, so an account without the flag leaves with no session.
  if (!account->is_admin) {
    log::warn("Non-admin OAuth login denied", {{"email", account->email}});
    co_return finish(fail_to_login("Access+denied:+admin+required"));
  }

  // Account 42 becomes `cv_42`; an empty profile name is replaced by the first name.
  SessionUser user{fmt::format("cv_{}", account->id),
                   account->profile_name.empty() ? account->first_name : account->profile_name,
                   std::string(kRoleAdmin)};
  std::string value = http::query_escape(new_session_token(user));
  http::Response res = finish(http::redirect(http::Status::found, "/"));
  add_cookie(res, cookie_header(kSessionCookie, value, kSessionLifetime, secure));
  log::info("OAuth login successful", {{"user", user.username}, {"email", account->email}});
  co_return res;
}

// Clears the cookie in the browser only; ending the session in the table is the part of
// end_session. A Host header that fails valid_host does not stop the logout, as the URI serves
// only to choose the cookie's secure flag.
http::Response SignIn::handle_logout(http::Request& req) const {
  std::string redirect = redirect_uri(req);
  http::Response res = http::redirect(http::Status::found, "/login");
  add_cookie(res, clearing_cookie_header(kSessionCookie, secure_cookies(redirect)));
  return res;
}

// The handlers capture `this`, so this object must outlive the router.
void SignIn::register_routes(http::Group& root) const {
  root.get("/login", [this](http::Request& req) { return handle_login(req); });
  root.get("/oauth/start", [this](http::Request& req) { return handle_oauth_start(req); });
  root.get("/auth/callback", [this](http::Request& req) { return handle_oauth_callback(req); });
  root.get("/auth/logout", [this](http::Request& req) {
    end_session(req);
    return handle_logout(req);
  });
}

}  // namespace cvbgp::api

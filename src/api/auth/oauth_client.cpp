/*
 * Makes the two HTTP calls of the sign-in along one path: build the request, send it, refuse a
 * status other than 200, parse the body, then decode it. Decoding tries the wrapped form first and
 * falls back to reading the same document as the bare object, so an error is reported only when
 * neither form fits. Error texts that quote an answer pass it through `logged_answer` together
 * with the secrets of that call.
 */
#include "api/auth/oauth_client.hpp"

#include <fmt/format.h>

#include "base/secret_text.hpp"
#include "http/url.hpp"

namespace cvbgp::api {

namespace {

template <typename T>
struct Envelope {
  // Starts false, so an answer without the field is not taken for an envelope.
  bool success = false;
  T data;
};

template <typename T>
base::Result<void> decode_json(const base::Json& j, Envelope<T>& out) {
  return base::ObjectReader(j).field("success", out.success).field("data", out.data).finish();
}

// The envelope when the body is one and `accept` likes it, else nothing.
template <typename T, typename Accept>
std::optional<T> from_envelope(const base::Result<base::Json>& doc, Accept accept) {
  // A body that did not parse gives nothing here, just as a bare object does; the callers look at
  // `doc` again afterwards to tell the two apart.
  if (!doc || !doc->is_object()) return std::nullopt;
  Envelope<T> env;
  if (!decode_json(*doc, env) || !env.success || !accept(env.data)) return std::nullopt;
  return std::move(env.data);
}

}  // namespace

base::Result<void> decode_json(const base::Json& j, OAuthTokenData& out) {
  return base::ObjectReader(j)
      .field("access_token", out.access_token)
      .field("token_type", out.token_type)
      .field("expires_in", out.expires_in)
      .finish();
}

// The account service spells `isAdmin` unlike its other keys. The sign-in grants a session on this
// field, so the key must match exactly.
base::Result<void> decode_json(const base::Json& j, CorvaneUser& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("email", out.email)
      .field("first_name", out.first_name)
      .field("last_name", out.last_name)
      .field("profile_name", out.profile_name)
      .field("isAdmin", out.is_admin)
      .finish();
}

// A token returned from here is never empty: the envelope is accepted only with one, and the bare
// object is checked for one at the end.
base::Result<OAuthTokenData> exchange_oauth_code(http::HttpClient& client, const base::Context& ctx,
                                                 const std::string& token_url, const std::string& code,
                                                 const std::string& client_id, const std::string& client_secret,
                                                 const std::string& redirect_uri) {
  http::ClientRequest req;
  req.method = "POST";
  req.url = token_url;
  req.timeout = kOAuthCallTimeout;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  // Each value is escaped, because a `&` or `=` inside a secret or code would otherwise split the
  // form into wrong fields.
  req.body = fmt::format("client_id={}&client_secret={}&code={}&grant_type=authorization_code&redirect_uri={}",
                         http::query_escape(client_id), http::query_escape(client_secret),
                         http::query_escape(code), http::query_escape(redirect_uri));
  req.secret = true;  // the form holds the client secret and the code
  auto res = client.send(ctx, req);
  if (!res) return base::wrap(res, "token request failed");
  if (res->status != 200) return base::fail("token exchange returned {}: {}", res->status,
                        base::logged_answer(res->body, {client_secret, code}));

  auto doc = base::parse_json(res->body);
  // An envelope with an empty token is turned down here and read again as a bare object, where
  // `access_token` is not at the top level, so it ends in an error as well.
  if (auto data = from_envelope<OAuthTokenData>(doc, [](const OAuthTokenData& d) { return !d.access_token.empty(); }))
    return *data;
  if (!doc) return base::wrap(doc, "parsing token response");
  OAuthTokenData plain;
  if (auto r = decode_json(*doc, plain); !r) return base::wrap(r, "parsing token response");
  if (plain.access_token.empty())
    return base::fail("empty access token in response: {}", base::logged_answer(res->body, {client_secret, code}));
  return plain;
}

base::Result<CorvaneUser> fetch_corvane_account(http::HttpClient& client, const base::Context& ctx,
                                                const std::string& userinfo_url, const std::string& access_token) {
  http::ClientRequest req;
  req.url = userinfo_url;
  req.timeout = kOAuthCallTimeout;
  req.headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}};
  auto res = client.send(ctx, req);
  if (!res) return base::wrap(res, "account request failed");
  if (res->status != 200)
    return base::fail("account returned {}: {}", res->status, base::logged_answer(res->body, {access_token}));

  auto doc = base::parse_json(res->body);
  // No field of the account is judged here; the caller decides on `is_admin`.
  if (auto data = from_envelope<CorvaneUser>(doc, [](const CorvaneUser&) { return true; })) return *data;
  if (!doc) return base::wrap(doc, "parsing account response");
  CorvaneUser plain;
  if (auto r = decode_json(*doc, plain); !r) return base::wrap(r, "parsing account response");
  return plain;
}

}  // namespace cvbgp::api

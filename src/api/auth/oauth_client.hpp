// The two calls of the sign-in to the account service: the authorisation
// code for an access token, the access token for the account. Both answers
// may come wrapped in {"success": ..., "data": ...}.
//
// Blocking: run on a worker pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "http/client.hpp"

namespace cvbgp::api {

// The account service gets this long per call.
inline constexpr std::chrono::seconds kOAuthCallTimeout{15};

struct OAuthTokenData {
  std::string access_token;
  std::string token_type;
  std::int64_t expires_in = 0;
};

struct CorvaneUser {
  std::int64_t id = 0;
  std::string email;
  std::string first_name;
  std::string last_name;
  std::string profile_name;
  bool is_admin = false;
};

base::Result<void> decode_json(const base::Json& j, OAuthTokenData& out);
base::Result<void> decode_json(const base::Json& j, CorvaneUser& out);

base::Result<OAuthTokenData> exchange_oauth_code(http::HttpClient& client, const base::Context& ctx,
                                                 const std::string& token_url, const std::string& code,
                                                 const std::string& client_id, const std::string& client_secret,
                                                 const std::string& redirect_uri);

base::Result<CorvaneUser> fetch_corvane_account(http::HttpClient& client, const base::Context& ctx,
                                                const std::string& userinfo_url, const std::string& access_token);

}  // namespace cvbgp::api

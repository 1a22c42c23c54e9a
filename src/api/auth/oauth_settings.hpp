// The sign-in settings as the handlers use them: the `oauth` section with
// every empty endpoint replaced by the account service's own, and the
// session-signing key.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace cvbgp::api {

// The account service's own endpoints, used when the configuration names none.
inline constexpr std::string_view kDefaultAuthUrl = "https://login.corvane.invalid/authorize";
inline constexpr std::string_view kDefaultTokenUrl = "https://api.corvane.invalid/v1/oauth/token";
inline constexpr std::string_view kDefaultUserinfoUrl = "https://api.corvane.invalid/v1/account";
// The fixed text in front of the client secret in the session-signing key
// (setting `oauth.session_key_prefix`).
inline constexpr std::string_view kDefaultSessionKeyPrefix = "cv-bgp-session:";

struct OAuthSettings {
  std::string client_id;
  std::string client_secret;
  std::string callback_url;  // empty: "https://<Host>/auth/callback"
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
  // The bytes every session is signed with: the fixed text and the client
  // secret, or, without a client secret, the per-process random fallback.
  std::string session_key;

  bool has_oauth() const { return !client_id.empty(); }

  // `fallback_key`: random bytes drawn when the admin server is built.
  static OAuthSettings from_config(const config::OAuthConfig& cfg, std::string_view fallback_key);
};

}  // namespace cvbgp::api

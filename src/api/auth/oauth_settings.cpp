/*
 * Resolves the configuration once into final values, so the sign-in code need not consider an
 * empty endpoint.
 */
#include "api/auth/oauth_settings.hpp"

namespace cvbgp::api {

namespace {
std::string or_default(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}
}  // namespace

OAuthSettings OAuthSettings::from_config(const config::OAuthConfig& cfg, std::string_view fallback_key) {
  OAuthSettings s;
  s.client_id = cfg.client_id;
  s.client_secret = cfg.client_secret;
  s.callback_url = cfg.callback_url;
  s.auth_url = or_default(cfg.auth_url, kDefaultAuthUrl);
  s.token_url = or_default(cfg.token_url, kDefaultTokenUrl);
  s.userinfo_url = or_default(cfg.userinfo_url, kDefaultUserinfoUrl);
  // With the client secret `abc` and no configured prefix the key is `cv-bgp-session:abc`, the
  // same after a restart; the fallback key differs per process, so a restart ends its sessions.
  if (cfg.client_secret.empty()) {
    s.session_key = std::string(fallback_key);
  } else {
    s.session_key = or_default(cfg.session_key_prefix, kDefaultSessionKeyPrefix) + cfg.client_secret;
  }
  return s;
}

}  // namespace cvbgp::api

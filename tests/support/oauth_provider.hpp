// A stand-in OAuth account service for tests and for local trial (`make run`),
// never for production: it signs in whichever account it was given without
// asking for a password.
//
//   GET  /authorize        checks client id and response type, mints a
//                          one-time code and redirects to redirect_uri with
//                          code and state
//   POST /v1/oauth/token   code (with client id, secret and the same
//                          redirect_uri) for an access token
//   GET  /v1/account       the account of "Authorization: Bearer <token>"
//
// Serves on its own thread from construction to destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cvbgp::test {

struct OAuthAccount {
  std::int64_t id = 4242;
  std::string email = "operator@example.net";
  std::string first_name = "Local";
  std::string last_name = "Operator";
  std::string profile_name = "local-operator";
  bool is_admin = true;
};

class OAuthProvider {
 public:
  struct Options {
    std::string listen = "127.0.0.1:0";
    std::string client_id = "cv-bgp-local";
    std::string client_secret = "local-trial-secret";
    bool envelope = false;  // wrap answers in {"success": true, "data": ...}
    OAuthAccount account;
    // When set, an empty ROA feed ({"roas":[]}) answers there: the local
    // demo's, so that it never asks a public feed.
    std::string roa_feed_path;
  };

  OAuthProvider();
  explicit OAuthProvider(Options options);
  ~OAuthProvider();
  OAuthProvider(const OAuthProvider&) = delete;
  OAuthProvider& operator=(const OAuthProvider&) = delete;

  // The account that the next sign-in gets.
  void set_account(OAuthAccount account);

  std::uint16_t port() const;
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port><path>"
  std::string auth_url() const { return url("/authorize"); }
  std::string token_url() const { return url("/v1/oauth/token"); }
  std::string userinfo_url() const { return url("/v1/account"); }
  const Options& options() const;

  // Token exchanges answered so far (successful or not).
  std::size_t token_requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cvbgp::test

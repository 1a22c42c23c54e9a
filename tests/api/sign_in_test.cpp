/*
 * Drives the sign-in endpoints of a test server over HTTP and checks statuses, redirects, cookies
 * and log lines. A sign-in starts at /oauth/start, which hands out a state both as a cookie and in
 * the redirect to the provider; /auth/callback compares the two, exchanges the code and sets the
 * bgp_session cookie that later requests carry. Logout ends a session by entering its token in a
 * revocation table on the server. Tests that make tokens themselves have to sign with the key the
 * server derives from its client secret.
 */
#include "api/auth/oauth_sign_in.hpp"

#include <gtest/gtest.h>

#include "api/auth/session_token.hpp"
#include "auth_fixture.hpp"
#include "base/time.hpp"
#include "http/url.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Adds no escaping: the value goes out exactly as given, so the same helper sends encoded, raw and
// made-up tokens.
std::string session_header(const std::string& cookie) { return "bgp_session=" + cookie; }

TEST(SignIn, FlowSetsSessionAndRedirectsHome) {
  test::LogCapture logs;
  testing::AuthServer s;
  auto start = testing::fetch(s.port(), "GET", "/oauth/start");
  ASSERT_EQ(start.status, 302);
  // The state in the redirect has to equal the one in the cookie, since the callback compares
  // them. If the cookie is missing, the expected URL ends in "state=?" and this check fails.
  EXPECT_EQ(start.location,
            s.provider().auth_url() +
                "?client_id=cv-bgp-local&redirect_uri=https%3A%2F%2F127.0.0.1%2Fauth%2Fcallback"
                "&response_type=code&scope=account.read&state=" +
                start.cookie("oauth_state").value_or("?"));
  EXPECT_EQ(start.cookie("oauth_state")->size(), 32u);
  // The safe cookie form; Secure since the default callback is https.
  EXPECT_NE(start.cookie_line("oauth_state").find("; Path=/; Max-Age=600; HttpOnly; SameSite=Lax; Secure"),
            std::string::npos);

  // Nothing from the start response above is passed on. The result pairs an optional session
  // value, still percent-encoded, with the callback response.
  auto [cookie, callback] = s.sign_in();
  ASSERT_TRUE(cookie) << callback.location;
  EXPECT_EQ(callback.status, 302);
  EXPECT_EQ(callback.location, "/");
  // An empty value is not the same as no cookie: the response has to name oauth_state again, and
  // Max-Age=0 makes the browser drop it.
  EXPECT_EQ(callback.cookie("oauth_state"), "");  // cleared
  EXPECT_NE(callback.cookie_line("oauth_state").find("Max-Age=0"), std::string::npos);
  EXPECT_NE(callback.cookie_line("bgp_session").find("Max-Age=86400; HttpOnly; SameSite=Lax"), std::string::npos);
  // "|" travels percent-encoded.
  EXPECT_EQ(cookie->find('|'), std::string::npos);
  EXPECT_NE(cookie->find("%7C"), std::string::npos);

  // These three values are the identity inside the session token; the logout test builds its own
  // tokens from the same three.
  auto home = testing::fetch(s.port(), "GET", "/", {{"Cookie", session_header(*cookie)}});
  ASSERT_EQ(home.status, 200);
  EXPECT_EQ(home.body, R"({"id":"cv_4242","username":"local-operator","role":"admin"})");
  // With a live session the login page redirects home instead of showing itself.
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/login", {{"Cookie", session_header(*cookie)}}).location, "/");

  // Exactly one line, although two more requests with the session followed the callback.
  auto ok = logs.with_message("OAuth login successful");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["user"], "local-operator");
  EXPECT_EQ(ok[0]["email"], "operator@example.net");
  EXPECT_FALSE(logs.contains(s.provider().options().client_secret));
}

TEST(SignIn, AccountsAndAnswerForms) {
  // Account fields a row leaves out keep their defaults, and the rows that expect "/" rely on
  // is_admin being true by default. The username falls back from the profile name to the first
  // name; with both empty the sign-in still succeeds, with an empty username.
  struct Case {
    std::string name;
    bool envelope;
    test::OAuthAccount account;
    std::string location;   // of the callback
    std::string username;   // when signed in
  } cases[] = {
      {"admin, envelope answers", true, {.id = 1, .profile_name = "ann"}, "/", "ann"},
      {"dot in the profile name", false, {.id = 2, .profile_name = "j.doe"}, "/", "j.doe"},
      {"first name when the profile name is empty", false, {.id = 3, .first_name = "Bo", .profile_name = ""}, "/", "Bo"},
      {"both empty", false, {.id = 4, .first_name = "", .profile_name = ""}, "/", ""},
      {"not an admin", false, {.id = 5, .is_admin = false}, "/login?error=Access+denied:+admin+required", ""},
  };
  for (const auto& c : cases) {
    // The answer form is a constructor option, so each row needs its own server. The account must
    // be set before sign_in() runs.
    testing::AuthServer s(testing::AuthServerOptions{.provider_envelope = c.envelope});
    s.provider().set_account(c.account);
    auto [cookie, callback] = s.sign_in();
    EXPECT_EQ(callback.location, c.location) << c.name;
    if (c.location != "/") {
      EXPECT_FALSE(cookie) << c.name;
      continue;
    }
    ASSERT_TRUE(cookie) << c.name;
    auto home = testing::fetch(s.port(), "GET", "/", {{"Cookie", session_header(*cookie)}});
    ASSERT_EQ(home.status, 200) << c.name;
    EXPECT_EQ(base::parse_json(home.body)->at("username"), c.username) << c.name;
  }
}

// The rows follow the order of the checks: provider error, state, code, exchange. The state cookie
// is cleared only after the state has matched, so the first four rows leave it alone and the last
// two clear it.
TEST(SignIn, CallbackRefusals) {
  test::LogCapture logs;
  testing::AuthServer s;
  auto start = testing::fetch(s.port(), "GET", "/oauth/start");
  // One state serves every row. The last two both get past the state check with it, so presenting
  // it once does not use it up.
  std::string state = *start.cookie("oauth_state");
  struct Case {
    std::string name;
    std::string target;
    std::string cookie;
    std::string location;
    bool clears_state;
  } cases[] = {
      {"provider error wins", "/auth/callback?error=access_denied&state=" + state + "&code=c", state,
       "/login?error=Access+denied", false},
      {"state differs", "/auth/callback?state=other&code=c", state, "/login?error=Invalid+state", false},
      {"state cookie missing", "/auth/callback?state=" + state + "&code=c", "", "/login?error=Invalid+state", false},
      {"state empty", "/auth/callback?state=&code=c", "", "/login?error=Invalid+state", false},
      {"no code", "/auth/callback?state=" + state, state, "/login?error=No+authorization+code", true},
      {"code the provider never issued", "/auth/callback?state=" + state + "&code=forged", state,
       "/login?error=Token+exchange+failed", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty cookie field means that no Cookie header is sent at all, not that oauth_state is
    // sent empty.
    if (!c.cookie.empty()) headers.push_back({"Cookie", "oauth_state=" + c.cookie});
    auto r = testing::fetch(s.port(), "GET", c.target, headers);
    EXPECT_EQ(r.status, 302) << c.name;
    EXPECT_EQ(r.location, c.location) << c.name;
    EXPECT_FALSE(r.cookie("bgp_session")) << c.name;
    EXPECT_EQ(r.cookie("oauth_state").has_value(), c.clears_state) << c.name;
  }
  EXPECT_EQ(logs.with_message("OAuth denied").size(), 1u);
  // Three rows end here: a differing state, a missing cookie, and an empty state without a cookie.
  // The last shows that two absent values do not count as a match.
  EXPECT_EQ(logs.with_message("OAuth state mismatch").size(), 3u);
  EXPECT_EQ(logs.with_message("OAuth token exchange failed").size(), 1u);
}

// Without OAuth the login page still works and receives the error and msg query parameters, while
// /oauth/start leads back to it with an error.
TEST(SignIn, WithoutClientId) {
  testing::AuthServer s(testing::AuthServerOptions{.oauth = false});
  auto login = testing::fetch(s.port(), "GET", "/login?error=x&msg=y");
  EXPECT_EQ(login.status, 200);
  ASSERT_TRUE(s.last_login());
  EXPECT_FALSE(s.last_login()->has_oauth);
  EXPECT_EQ(s.last_login()->error, "x");
  EXPECT_EQ(s.last_login()->message, "y");
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/oauth/start").location, "/login?error=OAuth+not+configured");
}

TEST(SignIn, LoginPageWithoutSession) {
  testing::AuthServer s;
  // A cookie that is no valid token counts as no session, so the page is shown with 200 rather
  // than redirecting home.
  auto login = testing::fetch(s.port(), "GET", "/login", {{"Cookie", "bgp_session=garbage"}});
  EXPECT_EQ(login.status, 200);
  ASSERT_TRUE(s.last_login());
  EXPECT_TRUE(s.last_login()->has_oauth);
}

// The Secure attribute follows the scheme of the callback URL: https in the flow test, http here.
// Browsers generally withhold Secure cookies from plain http, and the callback needs the state
// cookie back.
TEST(SignIn, HttpCallbackCookiesAreNotSecure) {
  testing::AuthServer s(testing::AuthServerOptions{.callback_url = "http://127.0.0.1:1/auth/callback"});
  auto start = testing::fetch(s.port(), "GET", "/oauth/start");
  EXPECT_NE(start.location.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fauth%2Fcallback"), std::string::npos);
  EXPECT_EQ(start.cookie_line("oauth_state").find("Secure"), std::string::npos);
  EXPECT_NE(start.cookie_line("oauth_state").find("SameSite=Lax"), std::string::npos);
}

TEST(SignIn, HostThatCannotStandInAUrl) {
  testing::AuthServer s;
  // A slash or question mark would end the host part of a URL built from this header, so the
  // request gets 400 and no state is handed out.
  auto r = testing::fetch(s.port(), "GET", "/oauth/start", {{"Host", "evil.example/x?"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(r.cookie("oauth_state"));
}

// Logout needs no session: without a cookie it gives the same redirect and still clears
// bgp_session.
TEST(SignIn, LogoutClearsTheSession) {
  testing::AuthServer s;
  auto r = testing::fetch(s.port(), "GET", "/auth/logout");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  EXPECT_EQ(r.cookie("bgp_session"), "");
  EXPECT_NE(r.cookie_line("bgp_session").find("Max-Age=0; HttpOnly"), std::string::npos);
}

TEST(SignIn, LogoutEndsThatSessionOnServer) {
  testing::AuthServer s;
  auto [cookie, callback] = s.sign_in();
  ASSERT_TRUE(cookie);
  // The same user's session from another browser: another expiry, another token.
  const std::string other = http::query_escape(create_session_token(
      "cv-bgp-session:local-trial-secret", {"cv_4242", "local-operator", "admin"}, 4'000'000'000));
  // Shows that the server accepts the hand-made token before any logout, which gives the 200 at
  // the end its meaning. Its key is the default prefix followed by the client secret.
  ASSERT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", session_header(other)}}).status, 200);

  // Neither a missing nor a made-up cookie enters the table.
  for (const std::string& header : {std::string(), session_header("cv_1%7Cx%7Cadmin%7C4000000000." + std::string(64, 'a'))}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!header.empty()) headers.emplace_back("Cookie", header);
    EXPECT_EQ(testing::fetch(s.port(), "GET", "/auth/logout", headers).status, 302);
  }
  // The made-up cookie has the shape of a token, but its last part was not made with the key. Such
  // cookies must not make the table grow.
  EXPECT_EQ(s.revocations().size(), 0u);

  auto out = testing::fetch(s.port(), "GET", "/auth/logout", {{"Cookie", session_header(*cookie)}});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.location, "/login");
  EXPECT_EQ(out.cookie("bgp_session"), "");
  EXPECT_EQ(s.revocations().size(), 1u);

  // The old cookie, sent again by whoever kept it.
  auto page = testing::fetch(s.port(), "GET", "/", {{"Cookie", session_header(*cookie)}});
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "/login");
  auto api = testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", session_header(*cookie)}});
  // The API answers an ended session with 401 and a JSON body, where a page redirects to /login.
  EXPECT_EQ(api.status, 401);
  EXPECT_EQ(api.body, R"({"error":"authorization required"})");
  // The login page shows itself again rather than sending the old session home.
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/login", {{"Cookie", session_header(*cookie)}}).status, 200);
  // A second logout with it changes nothing.
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/auth/logout", {{"Cookie", session_header(*cookie)}}).status, 302);
  EXPECT_EQ(s.revocations().size(), 1u);

  EXPECT_EQ(testing::fetch(s.port(), "GET", "/", {{"Cookie", session_header(other)}}).status, 200);
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", session_header(other)}}).status, 200);

  // A sign-in in the second of a logout would make the ended token again:
  // with every token of the next seconds ended, it still gets a live one.
  const std::int64_t now = base::unix_seconds(base::now());
  // A token depends on the key, the identity and the expiry in whole seconds. Six expiries are
  // ended here, so a sign-in two seconds from now would find now + 86402 taken and has to arrive
  // at another token.
  for (std::int64_t expiry = now + 86400; expiry <= now + 86405; ++expiry) {
    auto token = create_session_token("cv-bgp-session:local-trial-secret", {"cv_4242", "local-operator", "admin"}, expiry);
    // The fingerprint covers the part after the last dot. Searching from the end matters because a
    // username such as j.doe has dots of its own.
    s.revocations().revoke(session_fingerprint(token.substr(token.rfind('.') + 1)), expiry, now);
  }
  auto [again, again_callback] = s.sign_in();
  ASSERT_TRUE(again) << again_callback.location;
  EXPECT_NE(*again, *cookie);
  EXPECT_EQ(testing::fetch(s.port(), "GET", "/api/whoami", {{"Cookie", session_header(*again)}}).status, 200);
}

TEST(SignIn, SessionCookieForms) {
  testing::AuthServer s;
  auto [cookie, callback] = s.sign_in();
  ASSERT_TRUE(cookie);
  auto raw = http::percent_decode(*cookie, true);
  ASSERT_TRUE(raw);
  // A page request without a valid session gets a 302, so the status alone tells whether the
  // cookie was accepted. The 200 rows carry the same token in different spellings.
  struct Case {
    std::string name;
    std::string header;
    int status;
  } cases[] = {
      {"percent-encoded as browsers return it", session_header(*cookie), 200},
      {"unescaped", session_header(*raw), 200},
      {"quoted", "bgp_session=\"" + *cookie + "\"", 200},
      {"beside other cookies", "a=1; " + session_header(*cookie) + "; b=2", 200},
      {"bad escape", "bgp_session=%zz", 302},
      {"other key", session_header(http::query_escape(create_session_token("another key", {"cv_1", "x", "admin"},
                                                                           4'000'000'000))),
       302},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::fetch(s.port(), "GET", "/", {{"Cookie", c.header}}).status, c.status) << c.name;
}

// Three separate servers: a session from the first works on the second because the token carries
// the identity and is checked with a key derived from the secret, which both share.
TEST(SignIn, ChangedClientSecretEndsSessions) {
  testing::AuthServer before;
  auto [cookie, callback] = before.sign_in();
  ASSERT_TRUE(cookie);
  testing::AuthServer same(testing::AuthServerOptions{});
  testing::AuthServer changed(testing::AuthServerOptions{.client_secret = "rotated"});
  EXPECT_EQ(testing::fetch(same.port(), "GET", "/", {{"Cookie", session_header(*cookie)}}).status, 200);
  EXPECT_EQ(testing::fetch(changed.port(), "GET", "/", {{"Cookie", session_header(*cookie)}}).status, 302);
}

// The key is prefix plus secret with nothing put between them, so "another-fixed-p" and "s3" give
// "another-fixed-ps3". With an empty secret the fallback is used alone, without the prefix.
TEST(OAuthSettings, SigningKey) {
  config::OAuthConfig cfg;
  cfg.client_secret = "s3";
  EXPECT_EQ(OAuthSettings::from_config(cfg, "fb").session_key, "cv-bgp-session:s3");
  cfg.session_key_prefix = "another-fixed-p";
  EXPECT_EQ(OAuthSettings::from_config(cfg, "fb").session_key, "another-fixed-ps3");
  cfg.client_secret.clear();
  EXPECT_EQ(OAuthSettings::from_config(cfg, "fb").session_key, "fb");
  // The 15 characters of "cv-bgp-session:" include the colon, which belongs to the prefix.
  EXPECT_EQ(kDefaultSessionKeyPrefix.size(), 15u);
}

}  // namespace
}  // namespace cvbgp::api

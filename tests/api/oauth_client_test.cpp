/*
 * Checks the two outgoing calls of the sign-in flow, trading a code for a token and fetching the
 * account, against a local HTTP stub. Each test scripts the stub's answer, makes the call through
 * a real curl client, and then inspects either the decoded result or the request the stub
 * recorded. Both answers may come bare or wrapped in an envelope with "success" and "data", and
 * the tables pin down how each form is read. The stub keeps its answers and recorded requests for
 * the length of one test.
 */
#include "api/auth/oauth_client.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/http_stub.hpp"

namespace cvbgp::api {
namespace {

class OAuthClientTest : public ::testing::Test {
 protected:
  test::HttpStub stub;
  http::CurlClient client;
  base::Context ctx = base::Context::background();

  // Fixed arguments for the token tests. The space in the code and the & in the secret are
  // deliberate: sent unescaped, the & would split the form into an extra field.
  base::Result<OAuthTokenData> exchange() {
    return exchange_oauth_code(client, ctx, stub.url("/token"), "the code", "cid", "s&cret", "https://h/auth/callback");
  }
};

TEST_F(OAuthClientTest, TokenRequestForm) {
  stub.on("POST", "/token", {.body = R"({"access_token":"tok"})"});
  ASSERT_TRUE(exchange());
  auto reqs = stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Compared as one string, so the field order counts as well as the escaping: "the code" becomes
  // the+code, "s&cret" becomes s%26cret, and the slashes and colon of the redirect address are
  // escaped too.
  EXPECT_EQ(reqs[0].body,
            "client_id=cid&client_secret=s%26cret&code=the+code&grant_type=authorization_code"
            "&redirect_uri=https%3A%2F%2Fh%2Fauth%2Fcallback");
}

// A non-empty token marks a case that must succeed; otherwise error holds the start of the
// expected message. Just the start is compared, so a parser's own wording may follow "parsing
// token response: ".
TEST_F(OAuthClientTest, TokenAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string token;  // empty: an error
    std::string error;
  } cases[] = {
      {"envelope", 200, R"({"success":true,"data":{"access_token":"a1","token_type":"Bearer","expires_in":60}})", "a1",
       ""},
      {"plain record", 200, R"({"access_token":"a2","token_type":"Bearer"})", "a2", ""},
      {"keys in another case", 200, R"({"Access_Token":"a3"})", "a3", ""},
      {"envelope with success false", 200, R"({"success":false,"data":{"access_token":"x"}})", "",
       // The answer's token fields are masked before the answer reaches an error.
       R"(empty access token in response: {"success":false,"data":{"access_token":"********"}})"},
      {"envelope with an empty token falls back to the plain form", 200,
       R"({"success":true,"data":{"access_token":""},"access_token":"a4"})", "a4", ""},
      {"not JSON", 200, "<html>", "", "parsing token response: "},
      {"wrong type", 200, R"({"access_token":5})", "", "parsing token response: "},
      {"refused", 400, R"({"error":"invalid_grant"})", "", R"(token exchange returned 400: {"error":"invalid_grant"})"},
  };
  for (const auto& c : cases) {
    // Registers the answer anew for each case on the same path, so the exchange that follows must
    // get this case's answer and not an earlier one.
    stub.on("POST", "/token", {.status = c.status, .body = c.body});
    auto r = exchange();
    if (!c.token.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->access_token, c.token) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    }
  }
}

TEST_F(OAuthClientTest, TokenTransportFailure) {
  // Goes past the stub to a loopback port where nothing is expected to listen, so the failure
  // comes from the connection itself and not from an HTTP status.
  auto r = exchange_oauth_code(client, ctx, "http://127.0.0.1:1/token", "c", "i", "s", "r");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("token request failed: ")) << r.error().message();
}

// Unlike a token, an account can succeed while empty: an envelope with success false gives id 0
// and no admin right, even though its data says id 9 and isAdmin true. A caller therefore can't
// take success alone as proof of an account.
TEST_F(OAuthClientTest, AccountAnswers) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool ok;
    std::int64_t id;
    bool admin;
    std::string error;
  } cases[] = {
      {"envelope", 200, R"({"success":true,"data":{"id":7,"email":"a@b","profile_name":"ann","isAdmin":true}})", true, 7,
       true, ""},
      {"plain", 200, R"({"id":8,"first_name":"Bo","isAdmin":false})", true, 8, false, ""},
      {"envelope with success false is an empty account", 200, R"({"success":false,"data":{"id":9,"isAdmin":true}})",
       true, 0, false, ""},
      {"forbidden", 403, "nope", false, 0, false, "account returned 403: nope"},
      {"not JSON", 200, "[", false, 0, false, "parsing account response: "},
  };
  for (const auto& c : cases) {
    stub.on("GET", "/account", {.status = c.status, .body = c.body});
    auto r = fetch_corvane_account(client, ctx, stub.url("/account"), "tok");
    if (c.ok) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->id, c.id) << c.name;
      EXPECT_EQ(r->is_admin, c.admin) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    }
  }
  // Looks at the last recorded request, which belongs to the final case; the token must travel as
  // a bearer header.
  EXPECT_EQ(stub.requests().back().header("Authorization"), "Bearer tok");
}

}  // namespace
}  // namespace cvbgp::api

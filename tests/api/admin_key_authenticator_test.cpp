/*
 * Tests how MachineAuthenticator::validate settles admin keys, with a fake HTTP client giving the
 * answers and a clock moved by hand. The cases cover keys decided locally, the introspection
 * request sent for others, the reading of its answer, and the lifetime and size of the verdict
 * cache. The number of recorded requests tells a cached verdict from a newly asked one.
 */
#include "api/auth/admin_key_authenticator.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/fake_http_client.hpp"
#include "support/log_capture.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

http::ClientResponse answer(int status, std::string body) { return {.status = status, .body = std::move(body)}; }
constexpr const char* kValid = R"({"success":true,"data":{"valid":true,"name":"ci-robot"}})";

class AuthenticatorTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::FakeHttpClient> client = std::make_shared<test::FakeHttpClient>();
  test::ManualClock clock;
  base::Context ctx = base::Context::background();

  // The default endpoint ends in a slash and the default secret has whitespace around it, so tests
  // using them also show that both are tidied: the URL expected further down has no double slash.
  MachineAuthenticator make(std::string endpoint = "https://cp.example/", std::string secret = " cvadm_shared \n") {
    MachineAuthenticator::Options o;
    o.endpoint = std::move(endpoint);
    o.local_secret = std::move(secret);
    return MachineAuthenticator(o, client, clock);
  }
};

TEST_F(AuthenticatorTest, KeysAnsweredWithoutAsking) {
  auto auth = make();
  struct Case {
    std::string key;
    bool valid;
    std::string name;
  } cases[] = {
      {"nope", false, ""},                    // shorter than the prefix
      {"xxxxxx_key", false, ""},              // no prefix
      {"cvadm_shared", true, "control-plane-secret"},  // the trimmed shared secret
      {"cvadm_sharee", false, ""},            // not the secret: asks the control plane below
  };
  client->set_fallback(answer(403, "{}"));
  for (const auto& c : cases) {
    auto v = auth.validate(ctx, c.key);
    EXPECT_EQ(v.valid, c.valid) << c.key;
    EXPECT_EQ(v.name, c.name) << c.key;
  }
  EXPECT_EQ(client->requests().size(), 1u);  // only the last key
}

// Key and secret are equal here, yet the key is refused: the prefix is required even of the shared
// secret.
TEST_F(AuthenticatorTest, SharedSecretWithoutPrefixIsNoKey) {
  auto auth = make("https://cp.example", "plain-secret");
  EXPECT_FALSE(auth.validate(ctx, "plain-secret").valid);
  EXPECT_TRUE(client->requests().empty());
}

// An empty endpoint leaves nobody to ask, so only the shared secret is accepted.
TEST_F(AuthenticatorTest, NoEndpointRefusesOtherKeys) {
  auto auth = make("", "cvadm_shared");
  EXPECT_FALSE(auth.validate(ctx, "cvadm_other").valid);
  EXPECT_TRUE(auth.validate(ctx, "cvadm_shared").valid);
  EXPECT_TRUE(client->requests().empty());
}

TEST_F(AuthenticatorTest, IntrospectionRequest) {
  auto auth = make();
  client->push(answer(200, kValid));
  auto v = auth.validate(ctx, "cvadm_robot");
  EXPECT_TRUE(v.valid);
  EXPECT_EQ(v.name, "ci-robot");
  auto reqs = client->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].url, "https://cp.example/bgp/admin-key/introspect?scope=bgp.tool");
  EXPECT_EQ(reqs[0].timeout, 10s);
  EXPECT_EQ(reqs[0].max_response_bytes, 1u << 20);
  // Headers are searched rather than indexed, so their order does not matter. The key travels in a
  // header and does not appear in the expected URL.
  bool secret = false, accept = false;
  for (auto& [k, val] : reqs[0].headers) {
    secret = secret || (k == "X-BGP-Secret" && val == "cvadm_robot");
    accept = accept || (k == "Accept" && val == "application/json");
  }
  EXPECT_TRUE(secret && accept);
}

// A key passes only with status 200 and both success and data.valid true. The 403 case carries a
// valid body to show that the status alone refuses it, and "yes" shows that a string is not taken
// for a boolean.
TEST_F(AuthenticatorTest, IntrospectionAnswers) {
  struct Case {
    std::string name;
    base::Result<http::ClientResponse> outcome;
    bool valid;
  } cases[] = {
      {"valid", answer(200, kValid), true},
      {"success but not valid", answer(200, R"({"success":true,"data":{"valid":false,"name":"x"}})"), false},
      {"valid but no success", answer(200, R"({"success":false,"data":{"valid":true}})"), false},
      {"forbidden", answer(403, kValid), false},
      {"not JSON", answer(200, "{"), false},
      {"wrong type", answer(200, R"({"success":"yes","data":{"valid":true}})"), false},
      {"transport failure", base::fail("connect: refused"), false},
  };
  // A new authenticator and a new key for each case keep a cached verdict from answering for the
  // next one.
  int i = 0;
  for (const auto& c : cases) {
    auto auth = make();
    client->push(c.outcome);
    EXPECT_EQ(auth.validate(ctx, "cvadm_key" + std::to_string(i++)).valid, c.valid) << c.name;
  }
}

// Accepted keys are kept for 60 s and refused ones for 10 s, the end excluded. The good key is
// asked for at 0 s and 60 s but not at 59 s (2 requests); the bad one at its 0 s and 10 s but not
// at 9 s (4 in all).
TEST_F(AuthenticatorTest, VerdictsLiveSixtyAndTenSeconds) {
  auto auth = make();
  client->set_fallback(answer(200, kValid));
  auto asked = [&] { return client->requests().size(); };
  EXPECT_TRUE(auth.validate(ctx, "cvadm_good").valid);
  clock.advance(59s);
  EXPECT_TRUE(auth.cached("cvadm_good").has_value());
  EXPECT_TRUE(auth.validate(ctx, "cvadm_good").valid);
  EXPECT_EQ(asked(), 1u);
  clock.advance(1s);  // 60 s: no longer fresh
  EXPECT_FALSE(auth.cached("cvadm_good").has_value());
  EXPECT_TRUE(auth.validate(ctx, "cvadm_good").valid);
  EXPECT_EQ(asked(), 2u);

  client->set_fallback(answer(403, ""));
  EXPECT_FALSE(auth.validate(ctx, "cvadm_bad").valid);
  clock.advance(9s);
  EXPECT_FALSE(auth.validate(ctx, "cvadm_bad").valid);
  EXPECT_EQ(asked(), 3u);
  clock.advance(1s);
  EXPECT_FALSE(auth.validate(ctx, "cvadm_bad").valid);
  EXPECT_EQ(asked(), 4u);
}

// Keys k0 to k255 fill the cache with 256 entries. The next one empties it instead of pushing out
// a single entry, so the size drops to 1 and k0 is gone.
TEST_F(AuthenticatorTest, CacheStartsOverPast256Entries) {
  auto auth = make();
  client->set_fallback(answer(200, kValid));
  for (int i = 0; i < 256; ++i) auth.validate(ctx, "cvadm_k" + std::to_string(i));
  EXPECT_EQ(auth.cache_size(), 256u);
  auth.validate(ctx, "cvadm_k256");
  EXPECT_EQ(auth.cache_size(), 1u);
  EXPECT_TRUE(auth.cached("cvadm_k256").has_value());
  EXPECT_FALSE(auth.cached("cvadm_k0").has_value());
}

// A failed request writes a log entry, so that path is the one tried. The search leaves out the
// key's prefix, so a log showing just the rest of the key would fail the test too.
TEST_F(AuthenticatorTest, KeysNeverLogged) {
  test::LogCapture logs;
  auto auth = make();
  client->push(base::fail("connect: refused"));
  EXPECT_FALSE(auth.validate(ctx, "cvadm_topsecret").valid);
  EXPECT_EQ(logs.with_message("Admin-key introspection request failed").size(), 1u);
  EXPECT_FALSE(logs.contains("topsecret"));
}

}  // namespace
}  // namespace cvbgp::api

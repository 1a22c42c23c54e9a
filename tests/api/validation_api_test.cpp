// Origin validation and the RPKI status through the running admin server,
// with the ROA feed and the IRR explorer served by loopback stubs.
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "http/client.hpp"
#include "http/url.hpp"
#include "ops_api_fixture.hpp"
#include "policy/irr_validator.hpp"
#include "policy/rpki_validator.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::api {
namespace {

// Puts the admin server's validation and status routes in front of real validators that fetch
// their data over HTTP from two stubs. The fixture starts the stubs, gives their URLs to the
// validators, and each test decides through the OpsApi callback which validator the server
// receives, or none. RPKI answers come from ROAs that refresh_roas has loaded, so a test has to
// refresh before it expects results. The IRR tests have no such step and go straight to the
// request.
constexpr const char* kFeed =
    R"({"roas":[{"asn":"AS64496","prefix":"192.0.2.0/24","maxLength":24},)"
    R"({"asn":64497,"prefix":"198.51.100.0/24","maxLength":24}]})";

class ValidationApi : public ::testing::Test {
 protected:
  ValidationApi() {
    feed.on("GET", "/rpki/api/v1/origins", {.body = kFeed});
    explorer.on("GET", "/api/prefixes/asn/AS64496", {.body = R"([{"prefix":"192.0.2.0/24"}])"});
    // This explorer failure has to come back from the route as an error, not as a prefix that was
    // looked up and found unregistered.
    explorer.on("GET", "/api/prefixes/asn/AS64511", {.status = 500, .body = "{}"});
  }

  // Escapes both values, so a prefix can carry its slash and a test can pass odd text. The key
  // checks write their query strings by hand instead, because they need missing keys and exact
  // escapes.
  std::string query(std::string_view route, std::string_view prefix, std::string_view asn) {
    return fmt::format("/api/validate/{}?prefix={}&asn={}", route, http::query_escape(prefix), http::query_escape(asn));
  }

  // The stubs stand above the validators because the validators' initialisers call url() on them,
  // and members are built in declaration order.
  test::HttpStub feed;
  test::HttpStub explorer;
  // The validator gets the base ending in /rpki and adds the rest itself: the stub serves
  // /rpki/api/v1/origins.
  std::shared_ptr<policy::RPKIValidator> rpki =
      std::make_shared<policy::RPKIValidator>(feed.url("/rpki"), std::make_shared<http::CurlClient>());
  std::shared_ptr<policy::IRRValidator> irr =
      std::make_shared<policy::IRRValidator>("", std::make_shared<http::CurlClient>(), explorer.url());
  test::ScratchDir dir;
  // One test runs two servers at the same time, and each needs a directory of its own.
  test::ScratchDir second_dir;
};

TEST_F(ValidationApi, QueryKeysAreCheckedBeforeAnyValidator) {
  // No validators at all: the key checks still answer first.
  testing::OpsApi api(dir.path());
  // The escapes reach the handler decoded: %2B1 is +1 and %201 is a blank before 1, so signs and
  // blanks around the digits are refused and not skipped. 4294967296 is one above the largest
  // 32-bit number, and the long run of nines does not fit 64 bits either, so neither may wrap
  // round to a valid ASN.
  struct Case {
    std::string target_query;  // after the route
    std::string error;
  } cases[] = {
      {"", "prefix and asn parameters required"},
      {"?asn=64496", "prefix and asn parameters required"},
      {"?prefix=192.0.2.0/24", "prefix and asn parameters required"},
      {"?prefix=&asn=64496", "prefix and asn parameters required"},
      {"?prefix=192.0.2.0/24&asn=", "prefix and asn parameters required"},
      {"?prefix=192.0.2.0/24&asn=AS64496", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=as64496", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=4294967296", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=99999999999999999999999", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=-1", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=%2B1", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=%201", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=1%20", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=0x10", "invalid ASN"},
      {"?prefix=192.0.2.0/24&asn=1.5", "invalid ASN"},
  };
  for (const char* route : {"rpki", "irr"}) {
    for (const auto& c : cases) {
      auto a = api.call("GET", std::string("/api/validate/") + route + c.target_query);
      EXPECT_EQ(a.status, 400) << route << c.target_query;
      EXPECT_EQ(a.body, base::Json({{"error", c.error}})) << route << c.target_query << ": " << a.text;
    }
    // Past the checks, the missing validator answers.
    auto a = api.call("GET", query(route, "192.0.2.0/24", "4294967295"));
    EXPECT_EQ(a.status, 503) << route;
    // Wrapping the literal in std::string makes this compare text; two plain character pointers
    // would be compared by address.
    EXPECT_EQ(a.body["error"], std::string(route == std::string("rpki") ? "RPKI" : "IRR") + " validator not configured");
  }
  EXPECT_EQ(api.call("GET", "/api/rpki/status").body, base::Json({{"enabled", false}, {"enforce", false}}));
}

TEST_F(ValidationApi, RpkiResultsFromTheFeed) {
  ASSERT_TRUE(rpki->refresh_roas(base::Context::background()));
  testing::OpsApi api(dir.path(), {}, [&](Server& s) { s.set_rpki(rpki); });
  // The rows follow from the two ROAs: a covered prefix from another AS is invalid, while one that
  // no ROA covers is not-found. A prefix that can't be parsed is a result here, with status 200,
  // unlike on the IRR route, which answers 500.
  struct Case {
    const char* prefix;
    const char* asn;
    const char* result;
  } cases[] = {
      {"192.0.2.0/24", "64496", "valid"},
      {"192.0.2.0/24", "64511", "invalid"},
      {"192.0.2.0/25", "64496", "invalid"},  // longer than the ROA allows
      {"203.0.113.0/24", "64496", "not-found"},
      {"foo", "64496", "error"},
      {"192.0.2.0/33", "64496", "error"},
  };
  for (const auto& c : cases) {
    auto a = api.call("GET", query("rpki", c.prefix, c.asn));
    EXPECT_EQ(a.status, 200) << c.prefix;
    // The ASN goes in as text and comes back as a JSON number, hence the conversion.
    EXPECT_EQ(a.body, base::Json({{"prefix", c.prefix}, {"asn", std::stoul(c.asn)}, {"result", c.result}})) << a.text;
  }
}

TEST_F(ValidationApi, IrrAnswersAndFailures) {
  testing::OpsApi api(dir.path(), {}, [&](Server& s) { s.set_irr(irr); });
  auto covered = api.call("GET", query("irr", "192.0.2.128/25", "64496"));
  EXPECT_EQ(covered.status, 200) << covered.text;
  EXPECT_EQ(covered.body, base::Json({{"prefix", "192.0.2.128/25"}, {"asn", 64496}, {"valid", true}}));
  EXPECT_EQ(api.call("GET", query("irr", "203.0.113.0/24", "64496")).body["valid"], false);

  auto failed = api.call("GET", query("irr", "192.0.2.0/24", "64511"));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, base::Json({{"error", "IRR returned 500"}}));
  auto bad_prefix = api.call("GET", query("irr", "foo", "64496"));
  EXPECT_EQ(bad_prefix.status, 500);
  EXPECT_TRUE(bad_prefix.body.value("error", "").starts_with("invalid prefix")) << bad_prefix.text;
}

TEST_F(ValidationApi, RpkiStatusBeforeAndAfterARefresh) {
  test::HttpStub stalled;
  stalled.on("GET", "/rpki/api/v1/origins", {.stall = true});
  auto slow = std::make_shared<policy::RPKIValidator>(stalled.url("/rpki"), std::make_shared<http::CurlClient>());
  // The 300 ms limit on the context ends the refresh against the stalled stub. The failure is what
  // fills last_error below.
  EXPECT_FALSE(slow->refresh_roas(base::Context::background().with_timeout(300ms)));
  testing::OpsApi api(dir.path(), {}, [&](Server& s) {
    s.set_rpki(slow);
    s.set_rpki_enforce(true);
  });
  auto before = api.call("GET", "/api/rpki/status");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(before.body["enabled"], true);
  EXPECT_EQ(before.body["enforce"], true);
  EXPECT_EQ(before.body["roa_count"], 0);
  // The zero time stands for a feed that has not been synced yet; a failed attempt doesn't move
  // it.
  EXPECT_EQ(before.body["last_sync"], "0001-01-01T00:00:00Z");
  EXPECT_NE(before.body["last_error"], "") << "the stalled refresh left no error";
  EXPECT_EQ(before.body["feed"], slow->feed_url());

  ASSERT_TRUE(rpki->refresh_roas(base::Context::background()));
  testing::OpsApi fed(second_dir.path(), {}, [&](Server& s) { s.set_rpki(rpki); });
  auto after = fed.call("GET", "/api/rpki/status");
  EXPECT_EQ(after.body["enforce"], false);
  // Both entries count, so the feed may give an ASN as the string AS64496 or as the bare number
  // 64497.
  EXPECT_EQ(after.body["roa_count"], 2);
  EXPECT_NE(after.body["last_sync"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(after.body["last_error"], "");
  EXPECT_EQ(after.body["feed"], rpki->feed_url());
  EXPECT_NE(after.body["feed"].get<std::string>().find(std::to_string(feed.port())), std::string::npos);
}

}  // namespace
}  // namespace cvbgp::api

#include "policy/irr_validator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/fake_http_client.hpp"
#include "support/http_stub.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::policy {
namespace {

class IRRValidatorTest : public ::testing::Test {
 protected:
  test::HttpStub stub;
  test::ManualClock clock;
  IRRValidator irr{"", std::make_shared<http::CurlClient>(), stub.url(), clock};
  base::Context ctx = base::Context::background();

  void registered(std::uint32_t asn, std::string body, int status = 200) {
    stub.on("GET", fmt::format("/api/prefixes/asn/AS{}", asn), {.status = status, .body = std::move(body)});
  }
};

TEST_F(IRRValidatorTest, AnswersFromTheCacheWithinTheHour) {
  registered(64496, R"([{"prefix":"192.0.2.0/24","source":"RADB"},{"Prefix":"192.0.2.0/24"},{"prefix":"junk"}])");
  auto first = irr.query_prefixes_for_asn(ctx, 64496);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_THAT(*first, ::testing::ElementsAre("192.0.2.0/24", "192.0.2.0/24", "junk")) << "kept in answer order, as given";

  clock.advance(59min);
  auto second = irr.query_prefixes_for_asn(ctx, 64496);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(stub.count("GET", "/api/prefixes/asn/AS64496"), 1u);

  clock.advance(2min);
  ASSERT_TRUE(irr.query_prefixes_for_asn(ctx, 64496));
  EXPECT_EQ(stub.count("GET", "/api/prefixes/asn/AS64496"), 2u) << "a stale entry is fetched again";
}

TEST_F(IRRValidatorTest, ValidatesPrefixOrigin) {
  registered(64496, R"([{"prefix":"junk"},{"prefix":" 192.0.2.0/24 "},{"prefix":"2001:db8::/32"}])");
  struct Case {
    const char* prefix;
    bool want;
  };
  for (const Case& c : {Case{"192.0.2.0/24", true}, Case{"192.0.2.128/25", true}, Case{"192.0.0.0/16", false},
                        Case{"198.51.100.0/24", false}, Case{"2001:db8:1::/48", true}, Case{"2001:db9::/32", false}}) {
    auto r = irr.validate_prefix_origin(ctx, c.prefix, 64496);
    ASSERT_TRUE(r) << c.prefix << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.prefix;
  }
  EXPECT_EQ(stub.count("GET", "/api/prefixes/asn/AS64496"), 1u);
}

TEST_F(IRRValidatorTest, UnparsablePrefixIsCheckedAfterTheQuery) {
  registered(64497, "[]");
  auto r = irr.validate_prefix_origin(ctx, "not-a-prefix", 64497);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("invalid prefix: "));
  EXPECT_EQ(stub.count("GET", "/api/prefixes/asn/AS64497"), 1u);
}

TEST_F(IRRValidatorTest, FailuresAreReturnedAndNotCached) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* error;
  };
  for (const Case& c : {Case{"status", 502, "", "IRR returned 502"},
                        Case{"not JSON", 200, "<html>", "decoding IRR response: "},
                        Case{"wrong shape", 200, R"({"prefixes":[]})", "decoding IRR response: "},
                        Case{"wrong type", 200, R"([{"prefix":24}])", "decoding IRR response: "}}) {
    registered(64498, c.body, c.status);
    auto r = irr.query_prefixes_for_asn(ctx, 64498);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(c.error)) << c.name;
  }
  registered(64498, R"([{"prefix":"192.0.2.0/24"}])");
  auto ok = irr.validate_prefix_origin(ctx, "192.0.2.0/24", 64498);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(stub.count("GET", "/api/prefixes/asn/AS64498"), 5u);

  IRRValidator unreachable("", std::make_shared<http::CurlClient>(), "http://127.0.0.1:1");
  auto down = unreachable.query_prefixes_for_asn(ctx, 1);
  ASSERT_FALSE(down);
  EXPECT_THAT(down.error().message(), ::testing::HasSubstr("IRR query failed: GET http://127.0.0.1:1/api/prefixes/asn/AS1: "));
}

TEST_F(IRRValidatorTest, QueriesSetsWithTheNameEscapedAndApartFromAsnKeys) {
  stub.on("GET", "/api/sets/member_of/AS-EXAMPLE", {.body = R"(["AS-PARENT","AS-OTHER"])"});
  stub.on("GET", "/api/sets/member_of/AS64496", {.body = R"(["AS-UPSTREAM"])"});
  stub.on("GET", "/api/sets/member_of/AS-A%2F%2E%2E%3Fx%3D1", {.body = R"([])"});
  registered(64496, R"([{"prefix":"192.0.2.0/24"}])");

  auto set = irr.query_as_set(ctx, "AS-EXAMPLE");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->as_set, "AS-EXAMPLE");
  EXPECT_EQ(set->asn, 0u);
  EXPECT_EQ(set->source, "RADB");
  EXPECT_THAT(set->prefixes, ::testing::ElementsAre("AS-PARENT", "AS-OTHER"));
  EXPECT_EQ(set->last_updated, clock.wall());

  ASSERT_TRUE(irr.query_prefixes_for_asn(ctx, 64496));
  auto named_like_asn = irr.query_as_set(ctx, "AS64496");
  ASSERT_TRUE(named_like_asn) << named_like_asn.error().message();
  EXPECT_THAT(named_like_asn->prefixes, ::testing::ElementsAre("AS-UPSTREAM"));

  auto odd = irr.query_as_set(ctx, "AS-A/..?x=1");
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(stub.requests().back().target, "/api/sets/member_of/AS-A%2F%2E%2E%3Fx%3D1");
}

TEST(IRRValidatorClient, AsksWithTheQueryTimeout) {
  auto fake = std::make_shared<test::FakeHttpClient>();
  fake->push(http::ClientResponse{.status = 200, .body = R"([{"prefix":"192.0.2.0/24"}])"});
  IRRValidator irr("whois.example", fake, "https://irr.example");
  EXPECT_EQ(irr.whois_server(), "whois.example");
  ASSERT_TRUE(irr.query_prefixes_for_asn(base::Context::background(), 64496));
  auto asked = fake->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, "https://irr.example/api/prefixes/asn/AS64496");
  EXPECT_EQ(asked[0].timeout, 10s);
  EXPECT_TRUE(asked[0].headers.empty());
  EXPECT_EQ(IRRValidator("", fake).whois_server(), kDefaultWhoisServer);
}

}  // namespace
}  // namespace cvbgp::policy

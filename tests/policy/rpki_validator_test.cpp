#include "policy/rpki_validator.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/fake_http_client.hpp"
#include "support/http_stub.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::policy {
namespace {

std::string feed(std::initializer_list<std::string> roas) {
  std::string out = R"({"metadata":{"counts":1},"roas":[)";
  bool first = true;
  for (const auto& r : roas) {
    if (!first) out += ",";
    out += r;
    first = false;
  }
  return out + "]}";
}

class RPKIValidatorTest : public ::testing::Test {
 protected:
  test::HttpStub stub;
  std::shared_ptr<http::HttpClient> client = std::make_shared<http::CurlClient>();
  base::Context ctx = base::Context::background();

  RPKIValidator make() { return RPKIValidator(stub.url("/rpki"), client); }
  void serve(std::string body, int status = 200) {
    stub.on("GET", "/rpki/api/v1/origins", {.status = status, .body = std::move(body)});
  }
};

TEST_F(RPKIValidatorTest, RefreshLoadsTheFeed) {
  test::LogCapture logs;
  serve(feed({R"({"asn":64496,"prefix":"192.0.2.0/24","maxLength":24,"ta":"ripe"})",
              R"({"asn":"AS64497","prefix":"192.0.2.0/24","maxLength":24})",
              R"({"asn":"as64498 ","prefix":"2001:db8::/32","maxLength":48})",
              R"({"asn":"64499","prefix":"not-a-prefix","maxLength":24})"}));
  auto v = make();
  EXPECT_EQ(v.roa_count(), 0u);
  EXPECT_TRUE(base::is_zero(v.last_sync()));
  EXPECT_EQ(v.validate("192.0.2.0/24", 64496), ValidationResult::not_found);

  auto r = v.refresh_roas(ctx);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(v.roa_count(), 4u);
  EXPECT_FALSE(base::is_zero(v.last_sync()));
  EXPECT_EQ(v.last_error(), "");
  EXPECT_EQ(v.validate("192.0.2.0/24", 64497), ValidationResult::valid);
  EXPECT_EQ(v.validate("2001:db8:5::/48", 64498), ValidationResult::valid);
  EXPECT_EQ(v.validate("192.0.2.0/24", 64499), ValidationResult::invalid);
  EXPECT_EQ(v.validate("192.0.2.0/33", 64496), ValidationResult::error);
  EXPECT_EQ(v.validate("bogus", 64496), ValidationResult::error);

  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Accept"), "application/json");
  auto line = logs.with_message("RPKI ROA cache refreshed");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0]["roas"], 4);
  EXPECT_EQ(line[0]["feed"], stub.url("/rpki/api/v1/origins"));
}

TEST_F(RPKIValidatorTest, FailedRefreshKeepsTheOldTable) {
  serve(feed({R"({"asn":64496,"prefix":"192.0.2.0/24","maxLength":24})"}));
  auto v = make();
  ASSERT_TRUE(v.refresh_roas(ctx));
  const auto synced = v.last_sync();

  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;
  };
  for (const Case& c : {
           Case{"unavailable", 503, "busy", "validator returned 503"},
           Case{"bad asn", 200, feed({R"({"asn":"ASX1","prefix":"198.51.100.0/24"})"}),
                R"(decoding ROAs: roa asn "X1": invalid syntax)"},
           Case{"not JSON", 200, "<html>", "decoding ROAs: parsing JSON"},
       }) {
    serve(c.body, c.status);
    auto r = v.refresh_roas(ctx);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(c.error)) << c.name;
    EXPECT_EQ(v.last_error(), r.error().message()) << c.name;
    EXPECT_EQ(v.last_sync(), synced) << c.name;
    EXPECT_EQ(v.roa_count(), 1u) << c.name;
    EXPECT_EQ(v.validate("192.0.2.0/24", 64496), ValidationResult::valid) << c.name;
  }

  serve(feed({}));
  ASSERT_TRUE(v.refresh_roas(ctx));
  EXPECT_EQ(v.last_error(), "");
  EXPECT_EQ(v.roa_count(), 0u) << "an empty answer empties the table";
  EXPECT_EQ(v.validate("192.0.2.0/24", 64496), ValidationResult::not_found);
}

TEST_F(RPKIValidatorTest, UnreachableFeedIsAFetchError) {
  std::string url;
  {
    test::HttpStub gone;
    url = gone.url("/feed.json");
  }
  RPKIValidator v(url, client);
  auto r = v.refresh_roas(ctx);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("fetching ROAs: GET " + url + ": "));

  RPKIValidator odd("ftp://feed.example/x.json", client);
  auto bad = odd.refresh_roas(ctx);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::HasSubstr("creating request: "));
}

TEST(RPKIValidatorClient, AsksWithTheFeedTimeoutAndSizeCap) {
  auto fake = std::make_shared<test::FakeHttpClient>();
  fake->push(base::fail("connection reset"));
  RPKIValidator v("https://rpki.example/export.json/", fake);
  auto r = v.refresh_roas(base::Context::background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fetching ROAs: connection reset");
  auto asked = fake->requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].url, "https://rpki.example/export.json");
  EXPECT_EQ(asked[0].timeout, 30s);
  EXPECT_EQ(asked[0].max_response_bytes, kRpkiMaxFeedBytes);
}

TEST_F(RPKIValidatorTest, EmptyAddressDoesNothing) {
  RPKIValidator v("", client);
  EXPECT_EQ(v.feed_url(), "");
  EXPECT_TRUE(v.refresh_roas(ctx));
  EXPECT_TRUE(base::is_zero(v.last_sync()));
}

TEST_F(RPKIValidatorTest, LoopRefreshesAtOnceThenEveryIntervalAndLogsFailures) {
  test::LogCapture logs;
  std::atomic<int> calls = 0;
  stub.on("GET", "/feed.json", test::HttpStub::Handler([&](const test::HttpStub::Received&) {
            int n = ++calls;
            if (n <= 2) return test::HttpStub::Answer{.status = 500};
            return test::HttpStub::Answer{.body = feed({R"({"asn":64496,"prefix":"192.0.2.0/24"})"})};
          }));
  RPKIValidator v(stub.url("/feed.json"), client, 50ms);
  base::WorkerPool pool(1);
  boost::asio::io_context io;
  auto loop_ctx = ctx.with_cancel();
  auto done = boost::asio::co_spawn(io, v.start(loop_ctx, pool), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  (void)test::eventually([&] { return v.roa_count() != 0; }, 5s);
  loop_ctx.cancel();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  runner.join();

  EXPECT_GE(calls.load(), 3);
  EXPECT_EQ(v.roa_count(), 1u);
  auto first = logs.with_message("Initial RPKI ROA fetch failed");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["level"], "error");
  EXPECT_EQ(first[0]["error"], "validator returned 500");
  auto later = logs.with_message("RPKI ROA refresh failed");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0]["level"], "error");
  EXPECT_EQ(later[0]["error"], "validator returned 500");
}

}  // namespace
}  // namespace cvbgp::policy

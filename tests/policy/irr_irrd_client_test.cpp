#include "policy/irr_irrd_client.hpp"

#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "support/eventually.hpp"
#include "support/fake_irrd.hpp"

namespace cvbgp::policy {
namespace {

class IRRDClientTest : public ::testing::Test {
 protected:
  test::FakeIrrd irrd;
  IRRDClient client{irrd.address()};
  base::Context ctx = base::Context::background();
};

TEST(IRRDClientAddress, AddsThePortAndTheDefault) {
  EXPECT_EQ(IRRDClient("").server, kDefaultIrrdServer);
  EXPECT_EQ(IRRDClient("whois.example").server, "whois.example:43");
  EXPECT_EQ(IRRDClient("whois.example:4343").server, "whois.example:4343");
  IRRDClient c("x");
  EXPECT_EQ(c.max_asns, 500u);
  EXPECT_EQ(c.max_prefixes, 5000u);
  EXPECT_EQ(c.dial_timeout, 10s);
  EXPECT_EQ(c.query_timeout, 30s);
}

TEST_F(IRRDClientTest, ExpandsASetWithExactCommands) {
  irrd.on("!ias-example,1", test::FakeIrrd::data("AS64497 as64496 AS64497 AS-NESTED 64498"));
  irrd.on("!gAS64496", test::FakeIrrd::data("192.0.2.64/26 192.0.2.128/25 192.0.2.128/25 junk 2001:db8::/32"));
  irrd.on("!6AS64496", test::FakeIrrd::data("2001:db8::/32 192.0.2.0/24"));
  irrd.on("!gAS64497", "C\n");
  irrd.on("!6AS64497", test::FakeIrrd::data("2001:db8:2::/48"));

  auto r = client.expand_as_set(ctx, "  as-example ");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->as_set, "as-example");
  EXPECT_THAT(r->asns, ::testing::ElementsAre(64496, 64497, 64498));
  EXPECT_THAT(r->v4.at(64496), ::testing::ElementsAre("192.0.2.128/25", "192.0.2.64/26")) << "sorted as texts";
  EXPECT_THAT(r->v6.at(64496), ::testing::ElementsAre("2001:db8::/32"));
  EXPECT_FALSE(r->v4.contains(64497));
  EXPECT_THAT(r->v6.at(64497), ::testing::ElementsAre("2001:db8:2::/48"));
  EXPECT_FALSE(r->v4.contains(64498)) << "\"D\" is an ASN without routes";
  EXPECT_FALSE(r->truncated);
  EXPECT_FALSE(base::is_zero(r->fetched_at));
  EXPECT_THAT(irrd.lines(), ::testing::ElementsAre("!!", "!ias-example,1", "!gAS64496", "!6AS64496", "!gAS64497",
                                                   "!6AS64497", "!gAS64498", "!6AS64498"));

  auto json = to_json(*r);
  EXPECT_EQ(json["v4"]["64496"][0], "192.0.2.128/25");
  EXPECT_EQ(json["asns"][2], 64498);
}

TEST_F(IRRDClientTest, NameKinds) {
  irrd.on("!iAS64496:AS-CUSTOMERS,1", test::FakeIrrd::data("AS64500"));
  irrd.on("!iAS-EMPTY,1", "C\n");

  auto single = client.expand_as_set(ctx, "AS64496");
  ASSERT_TRUE(single) << single.error().message();
  EXPECT_THAT(single->asns, ::testing::ElementsAre(64496));
  auto set = client.expand_as_set(ctx, "AS64496:AS-CUSTOMERS");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_THAT(set->asns, ::testing::ElementsAre(64500));
  auto empty = client.expand_as_set(ctx, "AS-EMPTY");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->asns.empty());
  EXPECT_FALSE(empty->truncated);
  EXPECT_THAT(irrd.lines(), ::testing::ElementsAre("!!", "!gAS64496", "!6AS64496", "!!", "!iAS64496:AS-CUSTOMERS,1",
                                                   "!gAS64500", "!6AS64500", "!!", "!iAS-EMPTY,1"));

  struct Case {
    std::string name;
    std::string error;
  };
  for (const Case& c : {Case{"", "empty as-set"}, Case{"   ", "empty as-set"},
                        Case{"EXAMPLE", R"("EXAMPLE" is neither an as-set nor an ASN)"},
                        Case{"AS4294967296", R"("AS4294967296" is neither an as-set nor an ASN)"},
                        Case{std::string(65, 'A'), "invalid as-set name \"" + std::string(65, 'A') + "\""},
                        Case{"AS-A B", R"(invalid as-set name "AS-A B")"},
                        Case{"AS-A.B", R"(invalid as-set name "AS-A.B")"},
                        Case{"AS-A\n!gAS1", "invalid as-set name \"AS-A\\n!gAS1\""}}) {
    auto r = client.expand_as_set(ctx, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error);
  }
  const std::string longest = "AS-" + std::string(61, 'A');
  auto at_limit = client.expand_as_set(ctx, longest);
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error().message(), "expanding " + longest + ": not found") << "64 characters reach the server";
}

TEST_F(IRRDClientTest, AnswerFraming) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  // empty: success
  };
  for (const Case& c : {
           Case{"not found", "D\n", "expanding AS-X: not found"},
           Case{"error line", "F  no such set \n", "expanding AS-X: irrd error: no such set"},
           Case{"huge length", "A5000000000\n", "expanding AS-X: bad length line \"A5000000000\""},
           Case{"negative length", "A-1\n", "expanding AS-X: bad length line \"A-1\""},
           Case{"no length", "A\n", "expanding AS-X: bad length line \"A\""},
           Case{"garbage", "hello\n", "expanding AS-X: unexpected irrd reply \"hello\""},
           Case{"error after data", "A8\nAS64496\nF late\n", "expanding AS-X: irrd error after data: F late"},
           Case{"carriage returns", "A8\r\nAS64496\nC\r\n", ""},
           Case{"endless line", std::string(200000, 'x') + "\n",
                "expanding AS-X: irrd reply line longer than 65536 bytes"},
       }) {
    test::FakeIrrd server;
    server.on("!iAS-X,1", c.reply);
    IRRDClient cl(server.address());
    auto r = cl.expand_as_set(ctx, "AS-X");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_THAT(r->asns, ::testing::ElementsAre(64496)) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST_F(IRRDClientTest, TruncatesMembersAtTheLimit) {
  std::string members;
  for (int asn = 65001; asn <= 65501; ++asn) members += "AS" + std::to_string(asn) + " ";
  irrd.on("!iAS-BIG,1", test::FakeIrrd::data(members));
  auto r = client.expand_as_set(ctx, "AS-BIG");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->asns.size(), 500u);
  EXPECT_EQ(r->asns.back(), 65500u) << "the highest member is dropped";
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(irrd.lines().back(), "!6AS65500");
}

TEST_F(IRRDClientTest, TruncatesPrefixesAtTheLimitPerFamily) {
  client.max_prefixes = 3;
  irrd.on("!iAS-P,1", test::FakeIrrd::data("AS1 AS2 AS3"));
  irrd.on("!gAS1", test::FakeIrrd::data("10.0.1.0/24 10.0.2.0/24"));
  irrd.on("!gAS2", test::FakeIrrd::data("10.0.3.0/24 10.0.4.0/24"));
  irrd.on("!6AS1", test::FakeIrrd::data("2001:db8:1::/48 2001:db8:2::/48 2001:db8:3::/48"));
  auto r = client.expand_as_set(ctx, "AS-P");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_THAT(r->v4.at(1), ::testing::ElementsAre("10.0.1.0/24", "10.0.2.0/24"));
  EXPECT_THAT(r->v4.at(2), ::testing::ElementsAre("10.0.3.0/24"));
  EXPECT_EQ(r->v6.at(1).size(), 3u);
  EXPECT_TRUE(r->truncated);
  EXPECT_THAT(irrd.lines(), ::testing::ElementsAre("!!", "!iAS-P,1", "!gAS1", "!6AS1", "!gAS2"))
      << "full families ask no more";

  test::FakeIrrd exact;
  exact.on("!iAS-P,1", test::FakeIrrd::data("AS1 AS2"));
  exact.on("!gAS1", test::FakeIrrd::data("10.0.1.0/24 10.0.2.0/24 10.0.3.0/24"));
  IRRDClient at_limit(exact.address());
  at_limit.max_prefixes = 3;
  auto full = at_limit.expand_as_set(ctx, "AS-P");
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->truncated) << "reaching the limit exactly cuts nothing";
}

TEST_F(IRRDClientTest, StalledServerHitsTheDeadline) {
  client.query_timeout = 300ms;
  irrd.stall_on("!iAS-SLOW,1");
  auto started = std::chrono::steady_clock::now();
  auto r = client.expand_as_set(ctx, "AS-SLOW");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expanding AS-SLOW: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // A stall during the prefix queries keeps what was gathered and says it is incomplete.
  irrd.on("!iAS-HALF,1", test::FakeIrrd::data("AS1 AS2"));
  irrd.on("!gAS1", test::FakeIrrd::data("10.0.1.0/24"));
  irrd.stall_on("!6AS1");
  auto half = client.expand_as_set(ctx, "AS-HALF");
  ASSERT_TRUE(half) << half.error().message();
  EXPECT_THAT(half->v4.at(1), ::testing::ElementsAre("10.0.1.0/24"));
  EXPECT_TRUE(half->truncated);
  EXPECT_EQ(irrd.lines().back(), "!6AS1") << "no query after the connection failed";

  auto cached = client.expand_as_set(ctx, "AS-HALF");
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->truncated) << "the cache keeps the flag";
}

TEST_F(IRRDClientTest, ContextEndsTheExpansion) {
  irrd.stall_on("!iAS-SLOW,1");
  auto short_ctx = ctx.with_timeout(200ms);
  auto r = client.expand_as_set(short_ctx, "AS-SLOW");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expanding AS-SLOW: i/o timeout");

  auto cancel_ctx = ctx.with_cancel();
  std::thread canceller([&] {
    // Once the second expansion's query is in.
    (void)test::eventually([&] { return std::ranges::count(irrd.lines(), "!iAS-SLOW,1") >= 2; });
    cancel_ctx.cancel();
  });
  auto c = client.expand_as_set(cancel_ctx, "AS-SLOW");
  canceller.join();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "expanding AS-SLOW: cancelled");
}

TEST_F(IRRDClientTest, CachesWithinTheHourAndDialFailures) {
  irrd.on("!iAS-C,1", test::FakeIrrd::data("AS1"));
  ASSERT_TRUE(client.expand_as_set(ctx, "AS-C"));
  auto again = client.expand_as_set(ctx, " AS-C");
  ASSERT_TRUE(again);
  EXPECT_THAT(again->asns, ::testing::ElementsAre(1));
  EXPECT_EQ(irrd.lines().size(), 4u) << "the second call sent nothing";

  std::string gone;
  {
    test::FakeIrrd closed;
    gone = closed.address();
  }
  IRRDClient down(gone);
  auto r = down.expand_as_set(ctx, "AS-C");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("dialing " + gone + ": "));
}

}  // namespace
}  // namespace cvbgp::policy

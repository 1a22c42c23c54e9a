// FlowSpec rules on the server against the in-memory speaker.
#include <gtest/gtest.h>

#include "bgp/flowspec_rule.hpp"
#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::bgp {
namespace {

// The test and the server share one speaker, so a test can inspect or break what the server talks
// to. Members are initialised in the order declared, so the speaker must stay above the server
// that receives it.
struct FlowSpecRules : ::testing::Test {
  base::Context ctx = base::Context::background();
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  Server server{ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, fake};
};

TEST_F(FlowSpecRules, AddThenRemoveTheSameRule) {
  // Must exist before the rule is added, or the log line checked below would not be captured.
  test::LogCapture logs;
  FlowSpecRule rule{.id = "fs1", .dst_prefix = "192.0.2.0/24", .protocol = 6, .dst_port = "80", .action = "discard"};
  ASSERT_TRUE(server.add_flow_spec_rule(ctx, rule));
  auto paths = fake->paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].family, speaker::kIpv4FlowSpec);
  EXPECT_EQ(speaker::nlri_text(paths[0].nlri), "dst 192.0.2.0/24 proto =6 dport =80");
  ASSERT_EQ(paths[0].attributes.extended_communities.size(), 1u);
  EXPECT_EQ(paths[0].attributes.extended_communities[0].to_string(), "rate:23456:0");  // AS_TRANS for a 4-octet ASN
  auto added = logs.with_message("FlowSpec rule added");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["id"], "fs1");
  EXPECT_EQ(added[0]["dst"], "192.0.2.0/24");
  EXPECT_EQ(added[0]["action"], "discard");

  // Removal is given the full rule again, not just its id, and the path with the same match must
  // then be gone from the speaker.
  ASSERT_TRUE(server.remove_flow_spec_rule(ctx, rule));
  EXPECT_TRUE(fake->paths().empty());
  EXPECT_EQ(logs.with_message("FlowSpec rule removed").size(), 1u);
}

TEST_F(FlowSpecRules, ErrorsAreWrappedAndNothingBadReachesTheSpeaker) {
  // Drops calls recorded so far, so the empty list checked below speaks only for the two bad
  // rules.
  fake->clear_calls();
  auto bad = server.add_flow_spec_rule(ctx, {.dst_prefix = "192.0.2.0/24", .src_prefix = "x", .action = "discard"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("building flowspec NLRI: invalid src prefix x: "));
  auto port = server.add_flow_spec_rule(ctx, {.dst_prefix = "192.0.2.0/24", .dst_port = "70000"});
  ASSERT_FALSE(port);
  EXPECT_TRUE(port.error().message().starts_with("building flowspec NLRI: invalid dst port 70000: "));
  // Both rules failed while the NLRI was being built, so the speaker was not called at all.
  EXPECT_TRUE(fake->calls().empty());

  // The speaker now refuses the add, and its text arrives behind the server's own prefix. As that
  // path was never stored, the removal that follows fails with the speaker's "path not found".
  fake->fail("add_path", "refused");
  EXPECT_EQ(server.add_flow_spec_rule(ctx, {.dst_prefix = "192.0.2.0/24"}).error().message(), "adding flowspec path: refused");
  EXPECT_EQ(server.remove_flow_spec_rule(ctx, {.dst_prefix = "192.0.2.0/24"}).error().message(),
            "deleting flowspec path: path not found");
}

TEST(FlowSpecRuleJson, OmittedFieldsAndRoundTrip) {
  FlowSpecRule bare{.id = "fs1", .dst_prefix = "192.0.2.0/24", .action = "discard"};
  // The dump is compared as exact text, so key order matters as well as content. Unset fields such
  // as protocol, ports, rate limit and expiry leave no key behind instead of a zero or an empty
  // string.
  EXPECT_EQ(base::Json(bare).dump(), R"({"id":"fs1","dst_prefix":"192.0.2.0/24","action":"discard"})");
  FlowSpecRule full{.id = "fs2", .customer_id = "c1", .dst_prefix = "192.0.2.0/24", .src_prefix = "198.51.100.0/24",
                    .protocol = 17, .dst_port = "53", .src_port = "1024-65535", .action = "rate-limit",
                    .rate_limit = 800, .expires = base::parse_rfc3339("2026-12-31T00:00:00Z").value()};
  auto text = base::Json(full).dump();
  EXPECT_EQ(text, R"({"id":"fs2","customer_id":"c1","dst_prefix":"192.0.2.0/24","src_prefix":"198.51.100.0/24",)"
                  R"("protocol":17,"dst_port":"53","src_port":"1024-65535","action":"rate-limit","rate_limit":800,)"
                  R"("expires":"2026-12-31T00:00:00Z"})");
  FlowSpecRule back;
  // Decoding into a fresh rule and comparing whole objects shows that each field set above
  // survives the trip, the expiry time included.
  ASSERT_TRUE(base::decode_json_text(text, back));
  EXPECT_EQ(back, full);
  // 300 is above 255, the largest IP protocol number. Decoding must fail rather than wrap it to
  // 44.
  EXPECT_FALSE(base::decode_json_text(R"({"protocol":300})", back));
}

}  // namespace
}  // namespace cvbgp::bgp

// The "Edge status" line once a minute on a manual clock: every neighbour
// counts in `peers`, only established ones in `established`; a failed
// listing gives zeros.
#include "base/chrono_literals.hpp"
#include "edge_server_fixture.hpp"
#include "support/eventually.hpp"

namespace cvbgp::edge {
namespace {

// Three neighbours are given a state here and one of them is established, yet the line must count
// four peers. A session in openconfirm or active is therefore part of `peers` but not of
// `established`.
TEST_F(EdgeServerTest, StatusLineCountsEstablishedSessionsOnly) {
  cfg.edge.local_mx = {{"10.0.0.3", "mx1", ""}, {"10.0.0.4", "mx2", ""}};
  write_state(R"({"customers": [{"id": "c1", "peer_type": "customer", "neighbor_ip": "192.0.2.10"}]})");
  auto& edge = make_edge();
  edge.set_clock(clock);
  add_start_sessions();
  restore(edge);
  edge.start_status_line(root);
  fake->set_state("10.0.0.1", speaker::PeerState::established);
  fake->set_state("10.0.0.3", speaker::PeerState::openconfirm);
  fake->set_state("10.0.0.4", speaker::PeerState::active);
  // The timer is armed asynchronously. If the clock moved before a deadline was registered, the
  // minute would start only after the jump and the awaited line would not come.
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  clock.advance(60s);

  nlohmann::json line;
  ASSERT_TRUE(test::eventually([&] {
    // The default of -1 keeps an entry without the key from matching.
    for (const auto& e : logs.with_message("Edge status"))
      if (e.value("established", -1) == 1) line = e;
    return !line.is_null();
  })) << testing::PrintToString(logs.lines());
  EXPECT_EQ(line["edge"], "ams1");
  EXPECT_EQ(line["peers"], 4);
  EXPECT_EQ(line["customers"], 1);
}

TEST_F(EdgeServerTest, StatusLineAfterAFailedListingShowsZeros) {
  auto& edge = make_edge();
  edge.set_clock(clock);
  add_start_sessions();
  edge.start_status_line(root);
  fake->set_state("10.0.0.1", speaker::PeerState::established);
  fake->fail("list_peers", "speaker gone", -1);
  // The stored customer marks the awaited line. `customers` stays 1 while the failed listing turns
  // both session counts to zero, so the two do not share a source.
  edge.store_customer(customer("192.0.2.1"));
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  clock.advance(60s);

  nlohmann::json line;
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : logs.with_message("Edge status"))
      if (e.value("customers", -1) == 1) line = e;
    return !line.is_null();
  }));
  EXPECT_EQ(line["peers"], 0);
  EXPECT_EQ(line["established"], 0);
}

TEST_F(EdgeServerTest, StatusLineWaitsOnePeriodFirst) {
  auto& edge = make_edge();
  edge.set_clock(clock);
  edge.start_status_line(root);
  ASSERT_TRUE(test::eventually([&] { return clock.next_deadline().has_value(); }));
  // At 59.999 seconds nothing may be logged; the last millisecond below completes the 60 seconds.
  clock.advance(60s - 1ms);
  std::this_thread::sleep_for(100ms);  // the pool's line would be out by now
  EXPECT_TRUE(logs.with_message("Edge status").empty());
  clock.advance(1ms);
  EXPECT_TRUE(test::eventually([&] { return logs.with_message("Edge status").size() == 1; }));
}

}  // namespace
}  // namespace cvbgp::edge

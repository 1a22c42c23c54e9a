// Received UPDATEs through a running speaker: the prefix limit counted as
// they arrive (many per read), and a client that stops reading holding back
// nobody else.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker/codec/update_builder.hpp"
#include "speaker/speaker.hpp"
#include "speaker_test_values.hpp"
#include "support/loopback.hpp"
#include "support/peers/process.hpp"
#include "support/peers/rr/bgp_link.hpp"
#include "support/peers/rr/prefix_index.hpp"
#include "support/peers/rr/reflector_client.hpp"
#include "support/peers/rr/route_mix.hpp"
#include "support/peers/rr/route_source.hpp"

namespace cvbgp::speaker {
namespace {

// Drives a running speaker over loopback TCP with hand-built UPDATEs and checks its per-peer
// counters and session states. The first test sends a scripted series of announcements and
// withdrawals through one link and compares the outcome with a limit of three prefixes. The second
// feeds a large route mix through a source client and watches a reader complete its table while
// another client's socket is left unread. In both, peers are added before their links open, and
// nothing is sent until the speaker reports them established.
constexpr std::uint32_t kAsn = 65000;


// A speaker reflecting between iBGP clients that connect to it.
struct Reflector {
  explicit Reflector(std::string address) : address(std::move(address)) {
    // The parameter shadows the member and has been moved from by now, so `this->` is needed to
    // pass the real address.
    EXPECT_TRUE(speaker.start(ctx, {kAsn, this->address, 0}));
  }
  // Passive, so the session starts only when the test's link connects. A failed ASSERT here leaves
  // just this function, and the test body carries on.
  void add_client(const std::string& client, std::optional<std::uint32_t> max_prefixes = std::nullopt) {
    PeerSettings s;
    s.address = client;
    s.peer_as = kAsn;
    s.families = {kIpv4Unicast};
    s.route_reflector.client = true;
    s.passive = true;
    s.max_prefixes = max_prefixes;
    ASSERT_TRUE(speaker.add_peer(ctx, s));
  }
  // Only for a peer already added: the result is unwrapped and its first entry taken without a
  // check.
  PeerInfo info(const std::string& peer) { return speaker.list_peers(ctx, peer).value().front(); }
  test::rr::LinkOptions link_from(const std::string& local) const {
    test::rr::LinkOptions o;
    o.local_address = local;
    o.remote_address = address;
    o.remote_port = speaker.listening_port();
    o.asn = kAsn;
    return o;
  }

  std::string address;
  Speaker speaker{std::make_shared<NullSink>()};
};

PrefixKey v4(std::uint8_t third) {
  auto p = base::Prefix::parse("10.0." + std::to_string(third) + ".0/24");
  return PrefixKey::from(*p);
}

Attributes path_from(const std::string& next_hop) {
  Attributes a;
  a.origin = Origin::igp;
  // Set but empty: an iBGP route that starts here has crossed no AS, yet the attribute has to be
  // present.
  a.as_path = AsPath{};
  a.next_hop = *base::IpAddress::parse(next_hop);
  return a;
}

TEST(SessionFlow, PrefixLimitCountsWhatThePeerHolds) {
  // One UPDATE per step, all in one write, so that they arrive in one read.
  struct Step {
    std::vector<std::uint8_t> announce;
    std::vector<std::uint8_t> withdraw;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool exceeded;
    std::uint64_t held;  // when not exceeded
  };
  const Case cases[] = {
      {"as many as the limit", {{{1, 2, 3}, {}}}, false, 3},
      {"repeats count once", {{{1, 2, 3}, {}}, {{1, 2}, {}}, {{3}, {}}}, false, 3},
      {"withdrawn make room", {{{1, 2, 3}, {}}, {{}, {1}}, {{4}, {}}}, false, 3},
      {"unknown withdrawals make none", {{{1, 2}, {}}, {{}, {7, 8}}, {{3}, {}}}, false, 3},
      {"one more than the limit", {{{1, 2, 3, 4}, {}}}, true, 0},
      {"one more in a later UPDATE", {{{1, 2}, {}}, {{3}, {}}, {{4}, {}}}, true, 0},
  };
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSessionFlow};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new speaker for each case, so neither the counters nor the exceeded flag carry over,
    // though the addresses are reused.
    Reflector rr(loop.address(1));
    const auto peer = loop.address(2);
    rr.add_client(peer, 3);
    auto link = test::rr::BgpLink::open(rr.link_from(peer));
    ASSERT_TRUE(link) << link.error().message();
    ASSERT_TRUE(test::peers::wait_until([&] { return rr.info(peer).state == PeerState::established; }, 5s));

    UpdateBuilder builder;
    auto attributes = path_from(peer);
    for (const auto& step : c.steps) {
      std::vector<PrefixKey> announce, withdraw;
      for (auto x : step.announce) announce.push_back(v4(x));
      for (auto x : step.withdraw) withdraw.push_back(v4(x));
      // Empty lists are skipped, and no step fills both, so each step makes one builder call. The
      // builder gathers them all until take().
      if (!withdraw.empty()) {
        ASSERT_TRUE(builder.withdraw(kIpv4Unicast, withdraw));
      }
      if (!announce.empty()) {
        ASSERT_TRUE(builder.announce(attributes, kIpv4Unicast, announce));
      }
    }
    ASSERT_TRUE(link->send(builder.take()));

    std::string closed;
    // Polls the link for up to 50 ms and drops whatever messages arrive; only the error that ends
    // the session is kept. Once that is recorded the link is not polled again, so the first reason
    // stays.
    auto listen = [&] {
      if (!closed.empty()) return;
      if (auto r = link->poll(50ms, [](std::span<const std::uint8_t>) {}); !r) closed = r.error().message();
    };
    if (c.exceeded) {
      ASSERT_TRUE(test::peers::wait_until([&] { listen(); return !closed.empty(); }, 5s));
      EXPECT_EQ(closed, "NOTIFICATION 6/1");  // Cease, maximum number of prefixes reached
      // The flag is read from the speaker while the NOTIFICATION came over the wire, so the two
      // need not show up at the same moment.
      ASSERT_TRUE(test::peers::wait_until([&] { return rr.info(peer).max_prefix_exceeded; }, 2s));
      EXPECT_NE(rr.info(peer).state, PeerState::established);
    } else {
      // Listening while waiting means an unexpected close is caught in `closed` instead of going
      // unnoticed until the timeout.
      ASSERT_TRUE(test::peers::wait_until([&] { listen(); return rr.info(peer).counters[kIpv4Unicast].received == c.held; }, 5s))
          << rr.info(peer).counters[kIpv4Unicast].received;
      for (int i = 0; i < 6; ++i) listen();  // a late NOTIFICATION would show here
      EXPECT_EQ(closed, "");
      EXPECT_EQ(rr.info(peer).state, PeerState::established);
      EXPECT_FALSE(rr.info(peer).max_prefix_exceeded);
    }
  }
}

TEST(SessionFlow, ClientThatStopsReadingHoldsBackNobody) {
  const test::CaseLoopback loop{test::LoopbackNet::kSpeakerSessionFlow};
  Reflector rr(loop.address(1));
  const std::string source_address = loop.address(2), reader_address = loop.address(3), stalled_address = loop.address(4);
  // No limit is passed, so the prefix count cannot end any of these sessions.
  for (const auto& a : {source_address, reader_address, stalled_address}) rr.add_client(a);

  // Enough that the stalled client's socket and send queue fill up.
  auto mix = test::rr::make_route_mix(150000, false, *base::IpAddress::parse(source_address));
  auto updates = test::rr::RouteSource::encode(mix);
  ASSERT_TRUE(updates);
  // Built from the same mix that was encoded, so the reader can tell when it holds every route.
  test::rr::PrefixIndex index(mix);

  // The link stays in scope to the end of the test, so its socket remains open and unread rather
  // than closed.
  auto stalled = test::rr::BgpLink::open(rr.link_from(stalled_address));  // never read after the OPEN
  ASSERT_TRUE(stalled) << stalled.error().message();
  auto reader = test::rr::ReflectorClient::connect(rr.link_from(reader_address), index);
  ASSERT_TRUE(reader) << reader.error().message();
  auto source = test::rr::RouteSource::connect(rr.link_from(source_address), std::move(*updates));
  ASSERT_TRUE(source) << source.error().message();
  // All three must be up before the source starts, otherwise the stalled client might join too
  // late to be in the way.
  ASSERT_TRUE(test::peers::wait_until([&] {
    for (const auto& a : {source_address, reader_address, stalled_address})
      if (rr.info(a).state != PeerState::established) return false;
    return true;
  }, 5s));

  (*source)->start();
  // `all_held` is empty until the reader has the whole index. If the stalled client held up the
  // others, this wait would run out, and the message shows how far the reader got.
  ASSERT_TRUE(test::peers::wait_until([&] { return (*reader)->snapshot().all_held.has_value(); }, 90s))
      << (*reader)->snapshot().counts.held << " of " << index.size() << "; source: " << (*source)->failure();
  EXPECT_EQ((*source)->failure(), "");
  EXPECT_EQ((*reader)->snapshot().failure, "");
  EXPECT_EQ(rr.info(source_address).counters[kIpv4Unicast].received, index.size());
  // The reader must not have been served at the price of dropping the stalled session.
  EXPECT_EQ(rr.info(stalled_address).state, PeerState::established);
}

}  // namespace
}  // namespace cvbgp::speaker

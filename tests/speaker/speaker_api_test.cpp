#include "speaker/speaker.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "speaker_test_values.hpp"
#include "support/eventually.hpp"

namespace cvbgp::speaker {
namespace {

std::unique_ptr<Speaker> quiet_speaker() { return std::make_unique<Speaker>(std::make_shared<NullSink>()); }

TEST(SpeakerStart, RefusesBadGlobalSettings) {
  struct Case {
    const char* name;
    GlobalConfig config;
    const char* error;
  };
  const Case cases[] = {
      {"router id not an address", {65550, "rr1", -1}, "router id \"rr1\" is not an IPv4 address"},
      {"router id IPv6", {65550, "2001:db8::1", -1}, "router id \"2001:db8::1\" is not an IPv4 address"},
      {"AS 0", {0, "192.0.2.1", -1}, "AS 0 is not a valid local AS"},
      {"port out of range", {65550, "192.0.2.1", 70000}, "listen port 70000 out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = quiet_speaker();
    auto r = s->start(ctx, c.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(SpeakerStart, PortInUseIsAnError) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::tcp::v4(), 0});
  int port = taken.local_endpoint().port();
  auto s = quiet_speaker();
  auto r = s->start(ctx, {65550, "192.0.2.1", port});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("listening on 0.0.0.0:" + std::to_string(port)), std::string::npos)
      << r.error().message();
}

class SpeakerPeers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(speaker->start(ctx, {65550, "192.0.2.1", -1})); }
  PeerSettings peer(std::string address) {
    PeerSettings p;
    p.address = std::move(address);
    p.peer_as = 64500;
    p.passive = true;  // nobody to reach here
    return p;
  }
  std::unique_ptr<Speaker> speaker = quiet_speaker();
};

TEST_F(SpeakerPeers, UnknownAddressesAreErrors) {
  auto p = peer("192.0.2.9");
  auto u = speaker->update_peer(ctx, p);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "peer 192.0.2.9 not found");
  auto d = speaker->delete_peer(ctx, "192.0.2.9");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "peer 192.0.2.9 not found");
  auto h = speaker->hard_reset(ctx, "192.0.2.9", "bye");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(), "peer 192.0.2.9 not found");
  auto l = speaker->list_peers(ctx, "192.0.2.9");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "peer 192.0.2.9 not found");
  EXPECT_FALSE(speaker->delete_peer(ctx, "not an address"));
}

TEST_F(SpeakerPeers, RefusesInvalidSettings) {
  struct Case {
    const char* name;
    std::function<void(PeerSettings&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"address", [](PeerSettings& p) { p.address = "192.0.2"; }, "invalid peer address \"192.0.2\""},
      {"AS 0", [](PeerSettings& p) { p.peer_as = 0; }, "peer 192.0.2.5: AS 0"},
      {"long password", [](PeerSettings& p) { p.password = std::string(81, 'x'); },
       "peer 192.0.2.5: password longer than 80 bytes"},
      {"local address family", [](PeerSettings& p) { p.local_address = "2001:db8::1"; },
       "peer 192.0.2.5: local address 2001:db8::1 of another family"},
      {"cluster id", [](PeerSettings& p) { p.route_reflector = {true, "cluster-1"}; },
       "peer 192.0.2.5: cluster id \"cluster-1\" is not an IPv4 address"},
      {"family", [](PeerSettings& p) { p.families = {Family{Afi::ipv6, Safi::multicast}}; },
       "peer 192.0.2.5: unsupported family afi-2-safi-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = peer("192.0.2.5");
    c.change(p);
    auto r = speaker->add_peer(ctx, p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto all = speaker->list_peers(ctx);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(SpeakerPeers, AddListUpdateDelete) {
  auto p = peer("2001:DB8::7");
  p.password = "secret";
  p.families = {kIpv6Unicast, kIpv6Unicast, kIpv6FlowSpec, kIpv6Unicast};
  ASSERT_TRUE(speaker->add_peer(ctx, p));

  auto dup = speaker->add_peer(ctx, peer("2001:db8::7"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "peer 2001:db8::7 already exists");

  auto listed = speaker->list_peers(ctx, "2001:db8::7");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto& info = listed->front();
  EXPECT_EQ(info.settings.address, "2001:db8::7");
  EXPECT_EQ(info.settings.families, (std::vector<Family>{kIpv6Unicast, kIpv6FlowSpec}));
  EXPECT_TRUE(info.settings.password.empty()) << "a password is never handed back";
  EXPECT_TRUE(info.has_password);
  EXPECT_TRUE(base::is_zero(info.last_established));

  auto no_families = peer("192.0.2.6");
  ASSERT_TRUE(speaker->add_peer(ctx, no_families));
  auto six = speaker->list_peers(ctx, "192.0.2.6");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->front().settings.families, (std::vector<Family>{kIpv4Unicast, kIpv6Unicast}));

  struct Change {
    const char* name;
    std::function<void(PeerSettings&)> change;
    bool restarts;
  };
  const Change changes[] = {
      {"description only", [](PeerSettings& s) { s.description = "new"; }, false},
      {"peer AS", [](PeerSettings& s) { s.peer_as = 64501; }, true},
      {"families", [](PeerSettings& s) { s.families = {kIpv4Unicast}; }, true},
      {"multihop", [](PeerSettings& s) { s.multihop = {true, 3}; }, true},
      {"route reflector", [](PeerSettings& s) { s.route_reflector = {true, ""}; }, true},
      {"password", [](PeerSettings& s) { s.password = "other"; }, true},
      {"local address", [](PeerSettings& s) { s.local_address = "192.0.2.1"; }, true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    auto s = peer("192.0.2.6");
    c.change(s);
    auto r = speaker->update_peer(ctx, s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->session_restarted, c.restarts);
    ASSERT_TRUE(speaker->update_peer(ctx, peer("192.0.2.6")));  // back to the start
  }

  ASSERT_TRUE(speaker->delete_peer(ctx, "2001:db8::7"));
  auto after = speaker->list_peers(ctx);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().settings.address, "192.0.2.6");
}

TEST_F(SpeakerPeers, CancelledContextChangesNothing) {
  auto cancelled = ctx.with_cancel();
  cancelled.cancel();
  auto r = speaker->add_peer(cancelled, peer("192.0.2.8"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cancelled");
  EXPECT_TRUE(speaker->list_peers(ctx)->empty());
}

// The daemon's neighbour table holds its own lock across management calls
// and takes it again for each peer event. Stop must deliver its last events
// without holding what those calls wait for.
TEST_F(SpeakerPeers, StopDeliversEventsToASubscriberWaitingOnAManagementCaller) {
  std::timed_mutex callers;
  std::atomic<bool> started{false}, stopping{false}, waiting{false}, gave_up{false};
  ASSERT_TRUE(speaker->subscribe_peer_events(ctx, [&](const PeerEvent& event) {
    if (event.state == PeerState::active) started = true;
    if (!stopping) return;
    waiting = true;
    if (!callers.try_lock_for(10s)) {
      gave_up = true;
      return;
    }
    callers.unlock();
  }));
  ASSERT_TRUE(speaker->add_peer(ctx, peer("192.0.2.7")));
  ASSERT_TRUE(test::eventually([&] { return started.load(); }));

  callers.lock();
  stopping = true;
  std::thread stopper([&] { EXPECT_TRUE(speaker->stop(ctx)); });
  EXPECT_TRUE(test::eventually([&] { return waiting.load(); }));
  (void)speaker->list_peers(ctx);  // what the holder of `callers` does next
  callers.unlock();
  stopper.join();
  EXPECT_FALSE(gave_up) << "stop held the management lock while its events waited";
}

}  // namespace
}  // namespace cvbgp::speaker

namespace cvbgp::speaker {
namespace {

// A listing ends when the caller says so or its context ends mid-walk.
TEST_F(SpeakerPeers, ListingStopsForTheCallerAndItsContext) {
  for (const char* p : {"198.51.100.0/24", "198.51.100.128/25", "203.0.113.0/24"}) {
    OriginatedPath path{.family = kIpv4Unicast, .nlri = PrefixKey::from(*base::Prefix::parse(p))};
    path.attributes.origin = Origin::igp;
    path.attributes.next_hop = *base::IpAddress::parse("192.0.2.1");
    ASSERT_TRUE(speaker->add_path(ctx, path)) << p;
  }
  std::vector<std::string> seen;
  auto stopped = speaker->list_path_while(ctx, ListPathRequest{}, [&](const Destination& d) {
    seen.push_back(d.prefix);
    return seen.size() < 2;
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{"198.51.100.0/24", "198.51.100.128/25"}));

  auto listing = ctx.with_cancel();
  seen.clear();
  auto cancelled = speaker->list_path(listing, ListPathRequest{}, [&](const Destination& d) {
    seen.push_back(d.prefix);
    listing.cancel();
  });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "cancelled");
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace cvbgp::speaker

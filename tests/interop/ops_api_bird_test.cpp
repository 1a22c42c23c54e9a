// The operations API of the daemon started as a process in central mode,
// with BIRD as a customer peer that an operator creates through the API:
// "/api/status" and the "peers.status" stream follow the real session up
// and down.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "support/daemon.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test::interop_ops_api_bird {
namespace {

constexpr std::uint32_t kOurAs = 65550, kBirdAs = 64513;
constexpr const char* kPassword = "md5-on-loopback";

// The daemon on .1 of the case's block, BIRD on .2.
class OpsApiBird : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    central.start(dir, {.asn = kOurAs, .router_id = ours, .bgp_port = our_port});
  }

  void TearDown() override {
    bird.reset();
    central.stop();
  }

  using Answer = ApiAnswer;

  Answer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    auto a = central.call(method, target, body);
    answers += a.text + "\n";
    return a;
  }

  void start_bird() {
    peers::DaemonConfig config;
    config.address = bird_ip;
    config.port = bird_port;
    config.asn = kBirdAs;
    config.neighbors.push_back({.address = ours, .port = our_port, .asn = kOurAs, .password = kPassword});
    config.routes = {{"10.213.1.0/24", {}, {}, {}}};
    bird = peers::start(peers::Kind::bird, config);
  }

  // The status of `bird_ip` in a "peers.status" message; nullopt when the
  // message does not list it.
  std::optional<std::string> bird_in(const base::Json& message) const {
    const auto& peers = message["data"]["peers"];
    if (!peers.is_array()) return std::nullopt;
    for (const auto& p : peers)
      if (p.is_object() && p.value("neighbor_ip", "") == bird_ip) return p.value("status", "");
    return std::nullopt;
  }

  std::string dump() {
    return "\n--- daemon:\n" + central.err() + (bird ? "\n--- bird:\n" + bird->log() : std::string());
  }

  CaseLoopback loop{LoopbackNet::kInteropOpsApiBird};
  const std::string ours = loop.address(1), bird_ip = loop.address(2);
  const std::uint16_t our_port = loop.port(0), bird_port = loop.port(1);
  TempDir dir;
  SignedInCentral central;
  std::unique_ptr<peers::PeerDaemon> bird;
  std::string answers;  // every answer body, for the password check
};

TEST_F(OpsApiBird, StatusAndPeerStreamFollowTheSession) {
  auto created = call("POST", "/api/peers",
                      base::Json{{"name", "bird"},
                                 {"peer_asn", kBirdAs},
                                 {"peer_type", "customer"},
                                 {"neighbor_ip", bird_ip},
                                 {"local_ip", ours},
                                 {"password", kPassword},
                                 {"description", "BIRD on loopback"}});
  ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
  ASSERT_EQ(created.body["peer"]["neighbor_ip"], bird_ip);

  WsTestClient ws(central.admin_port(), {{"Cookie", central.cookie()}}, 15s);
  ASSERT_TRUE(ws.open()) << ws.status() << " " << ws.handshake_error();
  start_bird();
  ASSERT_TRUE(bird->wait_established(ours, kStartWait)) << dump();

  base::Json status;
  ASSERT_TRUE(
      peers::wait_until([&] { return (status = call("GET", "/api/status").body).value("peers_up", -1) == 1; }, kLineWait))
      << status.dump() << dump();
  EXPECT_EQ(status["peers_total"], 1);
  EXPECT_EQ(status["peers_down"], 0);
  EXPECT_EQ(status["ws_clients"], 1);
  EXPECT_EQ(status["mode"], "central");
  EXPECT_EQ(status["asn"], kOurAs);
  auto up = call("GET", "/api/peers?status=up").body;
  ASSERT_TRUE(up.is_array()) << up.dump();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]["neighbor_ip"], bird_ip);

  // One tick every 5 s: the first summary that has the session up. The
  // bound is several ticks, for a loaded machine.
  auto established = ws.wait_for(
      "peers.status", [this](const base::Json& m) { return bird_in(m) == "established"; }, kLineWait);
  ASSERT_TRUE(established) << (ws.texts().empty() ? "no message" : ws.texts().back()) << dump();
  EXPECT_EQ((*established)["data"]["total"], 1);
  EXPECT_EQ((*established)["data"]["established"], 1);
  EXPECT_EQ((*established)["data"]["down"], 0);

  // BIRD goes away: the daemon notices, and every summary made after that shows the session down.
  bird.reset();
  ASSERT_TRUE(
      peers::wait_until([&] { return (status = call("GET", "/api/status").body).value("peers_up", -1) == 0; }, kLineWait))
      << status.dump() << dump();
  const auto noticed = base::now();
  EXPECT_EQ(status["peers_total"], 1);
  EXPECT_EQ(status["peers_down"], 1);
  auto down = call("GET", "/api/peers?status=down").body;
  ASSERT_TRUE(down.is_array() && down.size() == 1) << down.dump();
  EXPECT_EQ(down[0]["neighbor_ip"], bird_ip);

  auto after = ws.wait_for(
      "peers.status",
      [&](const base::Json& m) {
        auto t = base::parse_rfc3339(m.value("time", ""));
        return t && *t >= noticed;
      },
      kLineWait);
  ASSERT_TRUE(after) << (ws.texts().empty() ? "no message" : ws.texts().back()) << dump();
  ASSERT_TRUE(bird_in(*after)) << after->dump();
  EXPECT_NE(*bird_in(*after), "established") << after->dump();
  EXPECT_EQ((*after)["data"]["established"], 0);
  EXPECT_EQ((*after)["data"]["down"], 1);

  // The TCP MD5 password went to the session and nowhere else.
  for (const auto& text : ws.texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(answers.find(kPassword), std::string::npos) << answers;
}

// A customer created through the API takes only what is authorised for it,
// from its create on, and its routes get the seeded customer rule's local
// preference and community once the rules compile again for it. An ExaBGP
// iBGP peer of the daemon shows what it sends on.
TEST_F(OpsApiBird, ACustomerSendsOnlyAuthorisedRoutesAndTheCustomerRuleApplies) {
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::exabgp), "ExaBGP");
  const std::string rx_ip = loop.address(3);
  const std::uint16_t rx_port = loop.port(2);
  // The start's own compile first, so that the customer is new to the rules.
  base::Json compiled;
  ASSERT_TRUE(peers::wait_until(
      [&] {
        compiled = call("GET", "/api/policies/compile-status").body;
        return compiled.value("applied_at", "0001-01-01T00:00:00Z") != "0001-01-01T00:00:00Z";
      },
      kStartWait))
      << compiled.dump() << dump();
  auto created = call("POST", "/api/peers",
                      base::Json{{"name", "bird"}, {"peer_asn", kBirdAs}, {"peer_type", "customer"},
                                 {"neighbor_ip", bird_ip}, {"local_ip", ours}});
  ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
  ASSERT_EQ(call("POST", "/api/peers",
                 base::Json{{"name", "rx"}, {"peer_asn", kOurAs}, {"peer_type", "internal"},
                            {"neighbor_ip", rx_ip}, {"local_ip", ours}})
                .status,
            201);

  peers::DaemonConfig config{.address = bird_ip, .port = bird_port, .asn = kBirdAs};
  config.neighbors.push_back({.address = ours, .port = our_port, .asn = kOurAs});
  for (const char* p : {"10.0.0.0/8", "100.64.0.0/10", "198.18.0.0/15", "198.18.7.0/24", "198.18.9.0/25",
                        "2001:db8::/32"})
    config.routes.push_back({p, {}, {}, {}});
  bird = peers::start(peers::Kind::bird, config);
  peers::DaemonConfig rx_config{.address = rx_ip, .port = rx_port, .asn = kOurAs};
  rx_config.neighbors.push_back({.address = ours, .port = our_port, .asn = kOurAs});
  auto rx = peers::start(peers::Kind::exabgp, rx_config);
  ASSERT_TRUE(bird->wait_established(ours, kStartWait)) << dump();
  ASSERT_TRUE(rx->wait_established(ours, kStartWait)) << dump() << "\n--- rx:\n" << rx->log();

  // Best routes of the customer in the central table, by prefix.
  auto customer_routes = [&] {
    std::map<std::string, base::Json> out;
    for (const char* all : {"0.0.0.0/0", "::/0"}) {
      auto found = call("GET", std::string("/api/routes/search?prefix=") + all).body;
      if (found.is_object() && found["routes"].is_array())
        for (const auto& r : found["routes"])
          if (r.value("peer_ip", "") == bird_ip) out[r.value("prefix", "")] = r;
    }
    return out;
  };

  // Every route arrived, none taken.
  base::Json count;
  ASSERT_TRUE(peers::wait_until(
      [&] {
        count = call("GET", "/api/peers/" + bird_ip + "/routes/count").body;
        return count.value("ipv4_count", 0) == 5 && count.value("ipv6_count", 0) == 1;
      },
      kStartWait))
      << count.dump() << dump();
  EXPECT_TRUE(customer_routes().empty()) << dump();

  // Authorised: taken without BIRD sending anything again.
  auto added = call("POST", "/api/peers/" + bird_ip + "/prefixes",
                    base::Json{{"prefix", "198.18.0.0/15"}, {"max_length", 24}});
  ASSERT_EQ(added.status, 201) << added.body.dump();
  std::map<std::string, base::Json> taken;
  ASSERT_TRUE(peers::wait_until(
      [&] {
        taken = customer_routes();
        if (taken.size() != 2 || !taken.contains("198.18.0.0/15") || !taken.contains("198.18.7.0/24")) return false;
        return std::ranges::all_of(taken, [](const auto& r) { return r.second.value("local_pref", 0) == 150; });
      },
      kStartWait))
      << base::Json(taken).dump() << dump();

  // Sent on with the rule's community and preference; the rest never.
  std::optional<peers::ReceivedRoute> at_rx;
  ASSERT_TRUE(peers::wait_until(
      [&] {
        for (auto& r : rx->received_routes())
          if (r.prefix == "198.18.7.0/24" && r.local_pref == 150u) at_rx = r;
        return at_rx.has_value();
      },
      kStartWait))
      << rx->log() << dump();
  EXPECT_NE(std::ranges::find(at_rx->large_communities, fmt::format("{}:0:100", kOurAs)), at_rx->large_communities.end())
      << testing::PrintToString(at_rx->large_communities);
  for (const auto& r : rx->received_routes())
    EXPECT_TRUE(r.prefix == "198.18.0.0/15" || r.prefix == "198.18.7.0/24") << r.prefix;
}

}  // namespace
}  // namespace cvbgp::test::interop_ops_api_bird

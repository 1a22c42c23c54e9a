// The operations API of the daemon started as a process in central mode,
// with BIRD as a customer peer that an operator creates through the API:
// "/api/status" and the "peers.status" stream follow the real session up
// and down.
#include <signal.h>

#include <chrono>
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

namespace cvbgp::test {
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
  ASSERT_TRUE(bird->wait_established(ours, 30s)) << dump();

  base::Json status;
  ASSERT_TRUE(
      peers::wait_until([&] { return (status = call("GET", "/api/status").body).value("peers_up", -1) == 1; }, 20s))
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

  // One tick every 5 s: the first summary that has the session up.
  auto established = ws.wait_for(
      "peers.status", [this](const base::Json& m) { return bird_in(m) == "established"; }, 20s);
  ASSERT_TRUE(established) << (ws.texts().empty() ? "no message" : ws.texts().back()) << dump();
  EXPECT_EQ((*established)["data"]["total"], 1);
  EXPECT_EQ((*established)["data"]["established"], 1);
  EXPECT_EQ((*established)["data"]["down"], 0);

  // BIRD goes away: the daemon notices, and every summary made after that shows the session down.
  bird.reset();
  ASSERT_TRUE(
      peers::wait_until([&] { return (status = call("GET", "/api/status").body).value("peers_up", -1) == 0; }, 30s))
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
      20s);
  ASSERT_TRUE(after) << (ws.texts().empty() ? "no message" : ws.texts().back()) << dump();
  ASSERT_TRUE(bird_in(*after)) << after->dump();
  EXPECT_NE(*bird_in(*after), "established") << after->dump();
  EXPECT_EQ((*after)["data"]["established"], 0);
  EXPECT_EQ((*after)["data"]["down"], 1);

  // The TCP MD5 password went to the session and nowhere else.
  for (const auto& text : ws.texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(answers.find(kPassword), std::string::npos) << answers;
}

}  // namespace
}  // namespace cvbgp::test

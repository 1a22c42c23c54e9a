// The legacy Tavrin sync against BIRD on loopback: the signed webhook and
// the periodic sync of the running central daemon bring a real session up,
// switch it and take it away.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test::interop_tavrin_bird {
namespace {

constexpr std::uint32_t kOurAs = 65551, kBirdAs = 64514;
constexpr const char* kHookKey = "bird-hook-key";

class TavrinBird : public ::testing::Test {
 protected:
  void SetUp() override {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    stub.on("GET", "/api/bgp/sync", [this](const HttpStub::Received&) {
      std::lock_guard lock(mu);
      return HttpStub::Answer{.body = base::Json{{"peers", listed}}.dump()};
    });
  }
  void TearDown() override {
    bird.reset();
    central.stop();
  }

  void start(std::string_view interval) {
    central.start(dir, {.asn = kOurAs,
                        .router_id = ours,
                        .bgp_port = our_port,
                        .extra_yaml = fmt::format("tavrin:\n  endpoint: {}\n  api_key: {}\n  sync_interval: {}\n",
                                                  stub.url(), kHookKey, interval)});
    peers::DaemonConfig config;
    config.address = bird_ip;
    config.port = bird_port;
    config.asn = kBirdAs;
    config.neighbors.push_back({.address = ours, .port = our_port, .asn = kOurAs});
    bird = peers::start(peers::Kind::bird, config);
  }

  base::Json bird_peer(bool enabled = true) const {
    return {{"id", "tv-bird"},      {"name", "bird"},         {"peer_asn", kBirdAs}, {"peer_type", "peer"},
            {"neighbor_ip", bird_ip}, {"local_ip", ours},     {"is_enabled", enabled}};
  }
  void list(base::Json peers) {
    std::lock_guard lock(mu);
    listed = std::move(peers);
  }

  int signed_hook(const base::Json& event) {
    const std::string body = event.dump();
    std::string out, err;
    int rc = Process::run(
        {.args = {"/usr/bin/openssl", "dgst", "-sha256", "-hmac", kHookKey, "-r", dir.write("hook-body", body)}},
        &out, &err);
    EXPECT_EQ(rc, 0) << err;
    auto r = http_request(central.admin_port(), "POST", "/webhook/tavrin",
                          {{"Content-Type", "application/json"}, {"X-Webhook-Signature", out.substr(0, 64)}}, body);
    EXPECT_TRUE(r);
    return r ? r->status : 0;
  }

  // BIRD's status in GET /api/peers; nullopt when it is not listed.
  std::optional<std::string> bird_status() {
    auto peers = central.call("GET", "/api/peers").body;
    if (!peers.is_array()) return std::nullopt;
    for (const auto& p : peers)
      if (p.value("neighbor_ip", "") == bird_ip) return p.value("status", "");
    return std::nullopt;
  }
  bool bird_is(std::optional<std::string> want) {
    return peers::wait_until([&] { return bird_status() == want; }, 60s);
  }
  std::string dump() { return "\n--- daemon:\n" + central.err() + (bird ? "\n--- bird:\n" + bird->log() : ""); }

  CaseLoopback loop{LoopbackNet::kInteropTavrinBird};
  const std::string ours = loop.address(1), bird_ip = loop.address(2);
  const std::uint16_t our_port = loop.port(0), bird_port = loop.port(1);
  std::mutex mu;
  base::Json listed = base::Json::array();
  HttpStub stub;
  TempDir dir;
  SignedInCentral central;
  std::unique_ptr<peers::PeerDaemon> bird;
};

TEST_F(TavrinBird, WebhookEventsDriveTheSession) {
  start("1h");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(signed_hook({{"type", "peer.created"}, {"data", bird_peer()}}), 200);
  ASSERT_TRUE(bird_is("established")) << dump();

  ASSERT_EQ(signed_hook({{"type", "peer.toggled"}, {"data", {{"neighbor_ip", bird_ip}, {"enabled", false}}}}), 200);
  ASSERT_TRUE(peers::wait_until([&] { return bird_status() && bird_status() != "established"; }, 60s)) << dump();
  ASSERT_EQ(signed_hook({{"type", "peer.toggled"}, {"data", {{"neighbor_ip", bird_ip}, {"enabled", true}}}}), 200);
  ASSERT_TRUE(bird_is("established")) << dump();

  ASSERT_EQ(signed_hook({{"type", "peer.deleted"}, {"data", {{"neighbor_ip", bird_ip}, {"id", "tv-bird"}}}}), 200);
  EXPECT_FALSE(bird_status()) << dump();

  // Tavrin still lists it: the next full sync brings it back.
  list(base::Json::array({bird_peer()}));
  const auto before = stub.count("GET", "/api/bgp/sync");
  ASSERT_EQ(signed_hook({{"type", "sync.requested"}}), 200);
  ASSERT_TRUE(peers::wait_until([&] { return stub.count("GET", "/api/bgp/sync") > before; }, 30s));
  ASSERT_TRUE(bird_is("established")) << dump();
}

TEST_F(TavrinBird, TheLoopBringsTheSessionUpAndTakesItAway) {
  list(base::Json::array({bird_peer()}));
  start("1s");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(bird_is("established")) << dump();
  list(base::Json::array());
  ASSERT_TRUE(bird_is(std::nullopt)) << dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_tavrin_bird

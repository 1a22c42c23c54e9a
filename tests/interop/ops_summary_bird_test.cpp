// The neighbour summary "/api/metrics" of the daemon started as a process in
// central mode, with BIRD as a customer peer announcing two routes: the
// session up is counted as established with its line, nothing else is.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/free_port.hpp"
#include "support/http_test_client.hpp"
#include "support/oauth_provider.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

using namespace std::chrono_literals;
using base::Json;
using peers::Kind;
using peers::wait_until;

constexpr const char* kOurs = "127.0.124.1";
constexpr const char* kBird = "127.0.124.2";
constexpr std::uint32_t kOurAs = 65550, kBirdAs = 64524;

class OpsSummaryBird : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers::available(Kind::bird)) GTEST_SKIP() << "BIRD is not installed";
    admin_port = free_port();
    our_port = free_port();
    bird_port = free_port();
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
        "admin:\n  listen: 127.0.0.1:{3}\n"
        "oauth:\n  client_id: {4}\n  client_secret: {5}\n  auth_url: {6}\n  token_url: {7}\n  userinfo_url: {8}\n",
        kOurAs, kOurs, our_port, admin_port, provider.options().client_id, provider.options().client_secret,
        provider.auth_url(), provider.token_url(), provider.userinfo_url());
    daemon = start_daemon(dir, yaml);
    ASSERT_TRUE(daemon->wait_for_output("Central RR started", 20s)) << daemon->err();
    ASSERT_TRUE(wait_until([&] { return http_request(admin_port, "GET", "/health").has_value(); }, 10s))
        << daemon->err();
    auto session = sign_in_with_standin(admin_port);
    ASSERT_TRUE(session) << daemon->err();
    cookie = "bgp_session=" + *session;
  }

  void TearDown() override {
    bird.reset();
    if (!daemon) return;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20s), 0) << daemon->err();
  }

  Json call(std::string_view method, std::string_view target, const Json& body = nullptr) {
    auto r = http_request(admin_port, method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    if (!r) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return nullptr;
    }
    return Json::parse(r->body, nullptr, false);
  }

  std::string dump() {
    return "\n--- daemon:\n" + daemon->err() + (bird ? "\n--- bird:\n" + bird->log() : std::string());
  }

  OAuthProvider provider;
  TempDir dir;
  std::uint16_t admin_port = 0, our_port = 0, bird_port = 0;
  std::string cookie;
  std::unique_ptr<Process> daemon;
  std::unique_ptr<peers::PeerDaemon> bird;
};

TEST_F(OpsSummaryBird, CountsTheEstablishedSessionAndItsRoutes) {
  auto empty = call("GET", "/api/metrics");
  EXPECT_EQ(empty["peers_total"], 0);
  EXPECT_TRUE(empty["peer_metrics"].is_null()) << empty.dump();

  for (const char* ip : {kBird, "127.0.124.3"}) {  // the second never comes up
    auto created = call("POST", "/api/peers",
                        Json{{"name", ip}, {"peer_asn", kBirdAs}, {"peer_type", "customer"}, {"neighbor_ip", ip},
                             {"local_ip", kOurs}});
    ASSERT_EQ(created.value("status", ""), "created") << created.dump() << dump();
  }
  peers::DaemonConfig config;
  config.address = kBird;
  config.port = bird_port;
  config.asn = kBirdAs;
  config.neighbors.push_back({.address = kOurs, .port = our_port, .asn = kOurAs});
  config.routes = {{"10.124.1.0/24", {}, {}, {}}, {"10.124.2.0/24", {}, {}, {}}};
  bird = peers::start(Kind::bird, config);
  ASSERT_TRUE(bird->wait_established(kOurs, 30s)) << dump();

  Json m;
  ASSERT_TRUE(wait_until(
      [&] {
        m = call("GET", "/api/metrics");
        if (m.value("peers_established", -1) != 1) return false;
        for (const auto& p : m["peer_metrics"])
          if (p["peer_ip"] == kBird) return p["prefixes_received"] == 2;
        return false;
      },
      30s))
      << m.dump() << dump();
  EXPECT_EQ(m["peers_total"], 2);
  EXPECT_EQ(m["peers_down"], 1);
  EXPECT_EQ(m["routes_ipv4"], 0);
  ASSERT_EQ(m["peer_metrics"].size(), 2u);
  for (const auto& p : m["peer_metrics"]) {
    EXPECT_EQ(p["peer_asn"], kBirdAs);
    EXPECT_EQ(p["messages_received"], 0);
    EXPECT_EQ(p["status"] == "established", p["peer_ip"] == kBird) << p.dump();
  }
}

}  // namespace
}  // namespace cvbgp::test

// IPv6 edges and iBGP neighbours against real BIRD sessions, in a private
// network namespace whose loopback carries fd00:122::1 (the daemon),
// fd00:122::2 (BIRD as an edge) and fd00:122::3 (BIRD as an iBGP
// neighbour of the configuration). The router id stays IPv4, so these
// sessions must choose their own IPv6 source.
//
// The test runs itself again under `unshare --net`; without the right to
// make a namespace it is skipped.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "http/url.hpp"
#include "support/daemon.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test::interop_ipv6_edges_netns {
namespace {

constexpr const char* kNamespaceChild = "CVBGP_TEST_IN_NETNS";
constexpr const char* kOurs = "fd00:122::1";
constexpr const char* kEdge = "fd00:122::2";
constexpr const char* kCore = "fd00:122::3";
constexpr std::uint32_t kAs = 65550;

bool in_namespace_child() { return ::getenv(kNamespaceChild) != nullptr; }

// Runs this test again in a new network namespace; false (with the reason)
// when no namespace can be made here.
bool run_in_namespace(std::string& report) {
  std::string out, err;
  if (Process::run({.args = {"/usr/bin/unshare", "--net", "/bin/true"}}, &out, &err, 10s) != 0) {
    report = "unshare --net refused (CAP_NET_ADMIN needed): " + err;
    return false;
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto filter = fmt::format("--gtest_filter={}.{}", info->test_suite_name(), info->name());
  int status = Process::run({.args = {"/usr/bin/unshare", "--net", self, filter}, .env = {{kNamespaceChild, "1"}}},
                            &out, &err, 240s);
  EXPECT_EQ(status, 0) << "--- in the namespace:\n" << out << err;
  return true;
}

bool bring_up_loopback(std::string& report) {
  std::vector<std::vector<std::string>> steps = {{"/usr/sbin/ip", "link", "set", "lo", "up"}};
  for (const char* a : {kOurs, kEdge, kCore})
    steps.push_back({"/usr/sbin/ip", "-6", "addr", "add", std::string(a) + "/128", "dev", "lo", "nodad"});
  for (const auto& argv : steps) {
    auto r = peers::run_command(argv);
    if (r.status != 0) {
      report = fmt::format("{}: {}", fmt::join(argv, " "), r.output);
      return false;
    }
  }
  return true;
}

// Everything runs in the namespace, where nothing else listens; the ports are
// still the case's own. The admin listener stays on the namespace's 127.0.0.1,
// where the sign-in and the requests go.
class Ipv6EdgesNetns : public ::testing::Test {
 protected:
  void start_central() {
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {9}\n  listen_port: {1}\n"
        "ibgp_neighbors:\n  - ip: \"{2}\"\n    name: core-v6\n"
        "rpki:\n  validator_url: http://{9}:9/vrps.json\n"
        "admin:\n  listen: 127.0.0.1:{3}\n"
        "oauth:\n  client_id: {4}\n  client_secret: {5}\n  auth_url: {6}\n  token_url: {7}\n  userinfo_url: {8}\n",
        kAs, our_port, kCore, admin_port, provider->options().client_id, provider->options().client_secret,
        provider->auth_url(), provider->token_url(), provider->userinfo_url(), loop.address(1));
    daemon = start_daemon(dir, yaml);
    ASSERT_TRUE(daemon->wait_for_output("Central RR started", kStartWait)) << daemon->err();
    ASSERT_TRUE(peers::wait_until([&] { return http_request(admin_port, "GET", "/health").has_value(); }, 10s))
        << daemon->err();
    auto session = sign_in_with_standin(admin_port);
    ASSERT_TRUE(session) << daemon->err();
    cookie = "bgp_session=" + *session;
  }

  std::unique_ptr<peers::PeerDaemon> start_bird(const char* address, const char* router_id, std::uint16_t port) {
    peers::DaemonConfig config;
    config.address = address;
    config.router_id = router_id;  // BIRD needs an IPv4 one
    config.port = port;
    config.asn = kAs;
    config.neighbors.push_back({.address = kOurs, .port = our_port, .asn = kAs, .ipv4 = false});
    return peers::start(peers::Kind::bird, config);
  }

  void TearDown() override {
    edge.reset();
    core.reset();
    if (!daemon) return;
    daemon->signal(SIGTERM);
    EXPECT_EQ(daemon->wait(20s), 0) << daemon->err();
  }

  struct Answer {
    int status = 0;
    base::Json body;
  };

  Answer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    auto r = http_request(admin_port, method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    if (!r) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return {};
    }
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  std::string dump() {
    return "\n--- daemon:\n" + daemon->err() + (edge ? "\n--- edge bird:\n" + edge->log() : std::string()) +
           (core ? "\n--- core bird:\n" + core->log() : std::string());
  }

  TempDir dir;
  CaseLoopback loop{LoopbackNet::kInteropIpv6EdgesNetns};
  std::unique_ptr<OAuthProvider> provider;
  const std::uint16_t admin_port = loop.port(0), our_port = loop.port(1);
  std::string cookie;
  std::unique_ptr<Process> daemon;
  std::unique_ptr<peers::PeerDaemon> edge, core;
};

TEST_F(Ipv6EdgesNetns, EdgeAndIbgpNeighbourEstablishOverIpv6) {
  if (!in_namespace_child()) {
    CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
    std::string report;
    if (!run_in_namespace(report)) GTEST_SKIP() << "no private network namespace: " << report;
    return;
  }
  std::string report;
  ASSERT_TRUE(bring_up_loopback(report)) << report;
  provider = std::make_unique<OAuthProvider>();  // on the namespace's own 127.0.0.1
  start_central();
  if (HasFatalFailure()) return;

  // The configured iBGP neighbour.
  core = start_bird(kCore, "10.122.0.3", loop.port(2));
  EXPECT_TRUE(core->wait_established(kOurs, 30s)) << dump();

  // An edge created through the API.
  auto created =
      call("POST", "/api/edges", base::Json{{"name", "IPv6 edge"}, {"short_name", "V6E"}, {"peer_ip", kEdge}});
  ASSERT_EQ(created.status, 201) << created.body.dump() << dump();
  EXPECT_EQ(created.body["edge"]["peer_ip"], kEdge);
  const auto id = created.body["edge"]["id"].get<std::string>();
  edge = start_bird(kEdge, "10.122.0.2", loop.port(3));
  ASSERT_TRUE(edge->wait_established(kOurs, 30s)) << dump();

  base::Json listed;
  EXPECT_TRUE(peers::wait_until(
      [&] {
        listed = call("GET", "/api/edges").body;
        return listed.is_array() && listed.size() == 1 && listed[0].value("status", "") == "established";
      },
      20s))
      << listed.dump() << dump();
  EXPECT_EQ(daemon->err().find("Failed to add iBGP neighbor"), std::string::npos) << dump();

  auto deleted = call("DELETE", "/api/edges/" + http::path_escape(id));
  EXPECT_EQ(deleted.status, 200) << deleted.body.dump() << dump();
  EXPECT_EQ(deleted.body["status"], "deleted");
  EXPECT_EQ(call("GET", "/api/edges").body, base::Json::array());
  EXPECT_TRUE(edge->wait_down(kOurs, 30s)) << dump();
  EXPECT_TRUE(core->session(kOurs).established) << "the iBGP neighbour stays up" << dump();
}

}  // namespace
}  // namespace cvbgp::test::interop_ipv6_edges_netns

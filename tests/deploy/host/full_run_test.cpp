// A whole deployment into the sshd test host: the built executable is
// uploaded and started as an edge on the case's loopback address 2, a central
// on address 1 gets its iBGP session to it and BIRD on address 3 comes up as
// its customer; a second
// run beside the running edge, and a third one after it stopped, which
// keeps backups.
//
// The installed edges bind 179, 8081, 8082 and 9179 on every address, so
// the test runs itself again in a network namespace of its own: nothing
// else on the machine can take those ports or be taken by them.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "deploy/engine.hpp"
#include "deploy/install_command.hpp"
#include "deploy/install_layout.hpp"
#include "support/daemon.hpp"
#include "support/edge_host.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/own_net_namespace.hpp"
#include "support/peers/peer_daemon.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/scratch_dir.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::deploy {
namespace {

constexpr std::uint32_t kAs = 65550, kCustomerAs = 64512;

struct EdgeAnswer {
  int status = 0;
  base::Json body;
};

EdgeAnswer full_run_edge_call(const std::string& host, std::uint16_t port, const std::string& secret,
                              std::string_view method, std::string_view target, const base::Json& body = nullptr) {
  test::HttpConnection c(port, 15s, {}, host);
  auto r = c.request(method, target, {{"X-Edge-Secret", secret}, {"Content-Type", "application/json"}},
                     body.is_null() ? std::string() : body.dump());
  if (!r) return {};
  return {r->status, base::Json::parse(r->body, nullptr, false)};
}

mode_t full_run_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FullRun : public testing::Test {
 protected:
  // The edge's configuration as the test writes it: a second edge beside
  // the first gets no central (one session per address) and no metrics.
  std::string edge_yaml(const std::string& ip, std::int64_t bgp_port, const std::string& dir) const {
    const bool beside = dir == "/opt/cv-bgp-edge";
    std::string yaml = fmt::format(
        "mode: edge\n"
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "route_reflector:\n  enabled: true\n  cluster_id: {1}\n"
        "edge:\n  name: Edge 137\n  short_name: E137\n  location: test host\n"
        "  central_secret: {3}\n  api_listen: 0.0.0.0:{4}\n  state_path: {5}/edge-state.json\n{6}"
        "update:\n  enabled: false\n",
        kAs, ip, bgp_port, secret, edge_api_port_for(dir), dir,
        beside ? "" : fmt::format("  central_rr: {}\n", central_ip));
    if (!beside) yaml += "metrics:\n  enabled: true\n  listen: 0.0.0.0:9179\n";
    return yaml;
  }

  // One run to its end; the record then.
  Deployment deploy() {
    std::promise<void> finished;
    auto done = finished.get_future();
    RunConfig config{.config_yaml = [this](const std::string& ip, std::int64_t port,
                                           const std::string& dir) { return edge_yaml(ip, port, dir); },
                     .binary_path = test::daemon_path()};
    auto started = engine.start(base::Context::background(), id, config, nullptr);
    EXPECT_TRUE(started) << started.error().message();
    EXPECT_TRUE(test::eventually([&] { return engine.get(id)->status != "deploying"; }, 240s));
    return *engine.get(id);
  }

  std::string dump(const Deployment& d) const { return "\n" + base::Json(d).dump(2) + "\n" + host.log(); }

  // The central on the case's address 1, the host on 2, BIRD on 3; the
  // central's BGP port is the case's port 0, BIRD's 1.
  test::CaseLoopback loop{test::LoopbackNet::kDeployHostFullRun};
  const std::string central_ip = loop.address(1);
  const std::string customer_ip = loop.address(3);
  test::EdgeHost host{loop};
  test::ScratchDir dir;
  Engine engine;
  std::string id, secret;
};

TEST_F(FullRun, InstallsAnEdgeThatPeersWithTheCentralAndACustomer) {
  CVBGP_REQUIRE_PROGRAM(test::EdgeHost::sshd_installed(), "sshd");
  if (auto why = test::EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
  CVBGP_REQUIRE_PROGRAM(test::peers::available(test::peers::Kind::bird), "BIRD");
  if (!test::in_own_net_namespace()) {
    if (auto why = test::rerun_in_own_net_namespace(); !why.empty()) GTEST_SKIP() << why;
    return;
  }
  ASSERT_TRUE(test::loopback_up());
  ASSERT_TRUE(host.start()) << host.log();

  test::TempDir central_dir;
  test::SignedInCentral central;
  const std::uint16_t central_bgp = loop.port(0);
  central.start(central_dir, {.asn = kAs, .router_id = central_ip, .bgp_port = central_bgp});
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t customer_port = loop.port(1);
  host.set_service_env(
      {{"CV_BGP_PEER_PORTS", fmt::format("{}={},{}={}", central_ip, central_bgp, customer_ip, customer_port)}});

  engine.key_dir = dir / "keys";
  auto created = engine.new_deployment("Edge 137", "E137", "test host", host.address(), host.port(), "");
  ASSERT_TRUE(created) << created.error().message();
  id = created->id;
  secret = created->secret;
  std::string out;
  ASSERT_EQ(host.run(install_command(*created), &out), 0) << out;

  // First run: a bare host.
  Deployment first = deploy();
  ASSERT_EQ(first.status, "deployed") << dump(first);
  for (const auto& s : first.steps) EXPECT_EQ(s.status, "ok") << s.name << ": " << s.output;
  EXPECT_EQ(first.install_dir, "/opt/cv-bgp");
  EXPECT_EQ(first.bgp_port, 179);
  EXPECT_EQ(first.host_key_fp, host.host_key_fingerprint());
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp/cv-bgp")), 0755u);
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp/config.yaml")), 0600u);
  EXPECT_EQ(full_run_mode(host.path("/etc/systemd/system/cv-bgp.service")), 0644u);
  EXPECT_TRUE(std::filesystem::is_directory(host.path("/var/log/cv-bgp")));
  EXPECT_FALSE(std::filesystem::exists(host.path("/opt/cv-bgp/cv-bgp.new")));
  EXPECT_FALSE(std::filesystem::exists(host.path("/opt/cv-bgp/cv-bgp.bak-predeploy")));

  // The central registers the edge and gets its session Established.
  auto registered = central.call("POST", "/api/edges",
                                 base::Json{{"name", "Edge 137"},
                                            {"short_name", "E137"},
                                            {"location", "test host"},
                                            {"peer_ip", host.address()},
                                            {"api_url", "http://" + host.address() + ":8081"},
                                            {"api_secret", secret}});
  ASSERT_EQ(registered.status, 201) << registered.text;
  base::Json edge_peer;
  EXPECT_TRUE(test::eventually(
      [&] {
        auto peers = central.call("GET", "/api/peers").body;
        if (peers.is_array())
          for (const auto& p : peers)
            if (p.value("neighbor_ip", "") == host.address()) edge_peer = p;
        return edge_peer.value("status", "") == "established";
      },
      90s))
      << edge_peer.dump() << "\n--- central:\n" << central.err() << host.log();

  // BIRD, posted to the installed edge as a customer, comes up.
  test::peers::DaemonConfig bird{.address = customer_ip, .port = customer_port, .asn = kCustomerAs};
  bird.neighbors.push_back({.address = host.address(), .port = 179, .asn = kAs, .ipv6 = false});
  bird.routes = {{"10.137.1.0/24", {}, {}, {}}};
  auto customer = test::peers::start(test::peers::Kind::bird, bird);
  auto added =
      full_run_edge_call(host.address(), 8081, secret, "POST", "/api/peers",
                         base::Json{{"name", "bird customer"},
                                    {"peer_asn", kCustomerAs},
                                    {"peer_type", "customer"},
                                    {"neighbor_ip", customer_ip},
                                    {"is_enabled", true},
                                    {"auth_prefixes", base::Json::array({base::Json{{"prefix", "10.137.1.0/24"}}})}});
  ASSERT_EQ(added.status, 201) << added.body.dump() << host.log();
  EXPECT_TRUE(customer->wait_established(host.address(), 90s)) << customer->log() << host.log();

  // Second run, with the first edge running on 179: installed beside it.
  Deployment beside = deploy();
  ASSERT_EQ(beside.status, "deployed") << dump(beside);
  EXPECT_EQ(beside.install_dir, "/opt/cv-bgp-edge");
  EXPECT_EQ(beside.service_name, "cv-bgp-edge");
  EXPECT_EQ(beside.bgp_port, 1179);
  ASSERT_TRUE(beside.facts);
  EXPECT_TRUE(beside.facts->existing_running);
  EXPECT_TRUE(beside.facts->port_179_in_use);
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp-edge/cv-bgp")), 0755u);
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp-edge/config.yaml")), 0600u);
  EXPECT_EQ(full_run_mode(host.path("/etc/systemd/system/cv-bgp-edge.service")), 0644u);
  auto health = full_run_edge_call(host.address(), 8082, secret, "GET", "/health");
  EXPECT_EQ(health.body.value("name", ""), "E137") << health.body.dump();
  // The first edge kept its sessions.
  EXPECT_EQ(customer->session(host.address()).established, true);

  // Third run, after the first edge's service stopped: into /opt/cv-bgp
  // again, with the old executable and configuration kept aside.
  ASSERT_EQ(host.run("systemctl stop cv-bgp", &out), 0) << out;
  Deployment again = deploy();
  ASSERT_EQ(again.status, "deployed") << dump(again);
  EXPECT_EQ(again.install_dir, "/opt/cv-bgp");
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp/cv-bgp.bak-predeploy")), 0755u);
  std::vector<std::string> history;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(host.path("/opt/cv-bgp/config-history"), ec))
    history.push_back(e.path().filename().string());
  ASSERT_EQ(history.size(), 1u);
  EXPECT_TRUE(history[0].starts_with("config.yaml.")) << history[0];
  EXPECT_EQ(history[0].find_first_not_of("0123456789", 12), std::string::npos) << history[0];
  EXPECT_EQ(full_run_mode(host.path("/opt/cv-bgp/config-history/" + history[0])), 0600u);
  EXPECT_TRUE(customer->wait_established(host.address(), 90s)) << customer->log() << host.log();

  host.stop();
  central.stop();
}

}  // namespace
}  // namespace cvbgp::deploy

// Adoption end to end: a central in a private mount namespace serves its
// executable as "/opt/cv-bgp/cv-bgp"; in the sshd test host the one-liner
// installs and starts the edge, which registers, gets its iBGP session, and
// takes BIRD as a customer through the central's remote peer route. A second
// adoption on the same host finds the first edge running and goes beside it.
//
// The installed edges bind 179, 8081, 8082, 9179 and 9180 on every address,
// so the test runs itself again in a network namespace of its own.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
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
#include "support/signed_in_central.hpp"

namespace cvbgp::test {
namespace {

constexpr std::uint32_t kChainAs = 65539, kChainCustomerAs = 64539;

mode_t chain_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string chain_read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AdoptionChain, TheOneLinerInstallsAnEdgeThatRegistersPeersAndTakesACustomer) {
  CVBGP_REQUIRE_PROGRAM(EdgeHost::sshd_installed(), "sshd");
  if (auto why = EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = private_opt_unavailable(); !why.empty()) GTEST_SKIP() << why;
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  if (!test::in_own_net_namespace()) {
    if (auto why = test::rerun_in_own_net_namespace(); !why.empty()) GTEST_SKIP() << why;
    return;
  }
  ASSERT_TRUE(test::loopback_up());
  // The central on the case's address 1, the host on 2, BIRD on 3, and 5 an
  // address no edge has.
  const CaseLoopback loop{LoopbackNet::kDeployHostAdoptionChain};
  const std::string central_ip = loop.address(1), customer_ip = loop.address(3);
  EdgeHost host(loop);
  ASSERT_TRUE(host.start()) << host.log();

  TempDir central_dir;
  SignedInCentral central;
  const std::uint16_t central_bgp = loop.port(0);
  // Alone in this network namespace, the admin listener may take every address.
  central.start(central_dir, {.asn = kChainAs,
                              .router_id = central_ip,
                              .bgp_port = central_bgp,
                              .launcher = private_opt_with_executable_launcher(),
                              .admin_host = "0.0.0.0"});
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t customer_port = loop.port(1);
  host.set_service_env(
      {{"CV_BGP_PEER_PORTS", fmt::format("{}={},{}={}", central_ip, central_bgp, customer_ip, customer_port)}});
  auto new_token = [&](const std::string& short_name) {
    auto created = central.call(
        "POST", "/api/adopt", base::Json{{"name", "Edge 139"}, {"short_name", short_name}, {"location", "test host"}});
    EXPECT_EQ(created.status, 201) << created.text;
    return created.body;
  };
  auto one_liner = [&](const base::Json& created) {
    return fmt::format("curl -sfL http://{}:{}/adopt/{} | bash", central_ip, central.admin_port(),
                       created.value("token", ""));
  };

  // A non-IP address is refused and leaves the token valid.
  const auto first = new_token("E139");
  const auto token = first.value("token", "");
  auto confirm = [&](const std::string& t, const base::Json& body) {
    HttpConnection c(central.admin_port(), 15s, {}, central_ip);
    auto r = c.request("POST", "/adopt/" + t + "/confirm", {{"Content-Type", "application/json"}}, body.dump());
    return r ? r->status : 0;
  };
  EXPECT_EQ(confirm(token, base::Json{{"ip", "edge.example.net"}}), 400);

  std::string out;
  ASSERT_EQ(host.run(one_liner(first), &out), 0) << out << host.log();
  EXPECT_NE(out.find("Registered with central!"), std::string::npos) << out << host.log();
  EXPECT_EQ(out.find("Detected running"), std::string::npos) << out;
  EXPECT_EQ(chain_mode(host.path("/opt/cv-bgp/cv-bgp")), 0755u);
  EXPECT_EQ(chain_mode(host.path("/opt/cv-bgp/config.yaml")), 0600u);
  EXPECT_EQ(chain_mode(host.path("/etc/systemd/system/cv-bgp.service")), 0644u);
  EXPECT_TRUE(std::filesystem::is_directory(host.path("/var/log/cv-bgp")));

  base::Json edge;
  EXPECT_TRUE(eventually(
      [&] {
        auto edges = central.call("GET", "/api/edges").body;
        if (edges.is_array())
          for (const auto& e : edges)
            if (e.value("id", "") == first.value("edge_id", "")) edge = e;
        return edge.value("status", "") == "established";
      },
      90s))
      << edge.dump() << "\n--- central:\n" << central.err() << host.log();
  EXPECT_EQ(edge.value("api_url", ""), "http://" + host.address() + ":8081");
  EXPECT_EQ(edge.value("peer_ip", ""), host.address());
  EXPECT_FALSE(edge.contains("api_secret"));

  // Used: a second confirmation is refused.
  EXPECT_EQ(confirm(token, base::Json{{"ip", host.address()}}), 404);

  // BIRD, added through the central's remote peer route, comes up.
  peers::DaemonConfig bird{.address = customer_ip, .port = customer_port, .asn = kChainCustomerAs};
  bird.neighbors.push_back({.address = host.address(), .port = 179, .asn = kChainAs, .ipv6 = false});
  bird.routes = {{"10.139.1.0/24", {}, {}, {}}};
  auto customer = peers::start(peers::Kind::bird, bird);
  auto added =
      central.call("POST", "/api/edges/" + first.value("edge_id", "") + "/remote/peers",
                   base::Json{{"name", "bird customer"},
                              {"peer_asn", kChainCustomerAs},
                              {"peer_type", "customer"},
                              {"neighbor_ip", customer_ip},
                              {"is_enabled", true},
                              {"auth_prefixes", base::Json::array({base::Json{{"prefix", "10.139.1.0/24"}}})}});
  ASSERT_EQ(added.status, 201) << added.text << host.log();
  EXPECT_TRUE(customer->wait_established(host.address(), 90s)) << customer->log() << host.log();

  // Two confirmations of one token at once register one edge.
  const auto raced = new_token("R139");
  std::atomic<int> ok = 0;
  std::vector<std::thread> both;
  for (int i = 0; i < 2; ++i)
    both.emplace_back([&] {
      if (confirm(raced.value("token", ""), base::Json{{"ip", loop.address(5)}}) == 200) ++ok;
    });
  for (auto& t : both) t.join();
  EXPECT_EQ(ok.load(), 1);
  int raced_edges = 0;
  for (const auto& e : central.call("GET", "/api/edges").body)
    if (e.value("short_name", "") == "R139") ++raced_edges;
  EXPECT_EQ(raced_edges, 1);

  // The first edge runs from /opt/cv-bgp and holds 179: the second one goes
  // beside it, on 1179 with its metrics on 9180 and its API on 8082.
  const auto second = new_token("B139");
  ASSERT_EQ(host.run(one_liner(second), &out), 0) << out << host.log();
  EXPECT_NE(out.find("Detected running cv-bgp at /opt/cv-bgp, installing edge to /opt/cv-bgp-edge"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: Port 179 already in use, using 1179 for BGP"), std::string::npos) << out;
  EXPECT_NE(out.find("Registered with central!"), std::string::npos) << out << host.log();
  EXPECT_EQ(chain_mode(host.path("/opt/cv-bgp-edge/config.yaml")), 0600u);
  EXPECT_EQ(chain_mode(host.path("/etc/systemd/system/cv-bgp-edge.service")), 0644u);
  const auto yaml = chain_read(host.path("/opt/cv-bgp-edge/config.yaml"));
  EXPECT_NE(yaml.find("\n  listen_port: 1179\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n  listen: \"0.0.0.0:9180\"\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\n  api_listen: \"0.0.0.0:8082\"\n"), std::string::npos) << yaml;
  base::Json beside;
  for (const auto& e : central.call("GET", "/api/edges").body)
    if (e.value("id", "") == second.value("edge_id", "")) beside = e;
  EXPECT_EQ(beside.value("api_url", ""), "http://" + host.address() + ":8082") << beside.dump();
  HttpConnection health(8082, 15s, {}, host.address());
  auto h = health.request("GET", "/health");
  ASSERT_TRUE(h) << host.log();
  EXPECT_EQ(h->status, 200) << h->body;

  host.stop();
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test

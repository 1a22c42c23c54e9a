// An edge's self-update from its central, end to end: the central runs in a
// mount namespace of its own with "/opt/cv-bgp/cv-bgp" a copy of the built
// executable; an edge installed in the sshd test host (the case's loopback
// address 2) has its iBGP session to the central (address 1). Bytes appended to the central's
// file make a new version; the update route sends the edge to fetch it from
// GET /update/binary, and the edge puts it in place, exits 0 and comes back
// under the fake service manager with its session.
//
// Like the full run, the test runs itself again in a network namespace of
// its own, as the installed edge binds 179, 8081 and 9179 on every address.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "crypto/digest.hpp"
#include "deploy/install_layout.hpp"
#include "support/daemon.hpp"
#include "support/edge_host.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/own_net_namespace.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::deploy {
namespace {

constexpr std::uint32_t kSelfUpdateAs = 65549;
constexpr const char* kSelfUpdateSecret = "self-update-edge-secret";

std::string self_update_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t self_update_count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The session the central has with the edge: its status, "" when none.
std::string self_update_session(const test::SignedInCentral& central, const std::string& edge_ip) {
  auto peers = central.call("GET", "/api/peers").body;
  if (peers.is_array())
    for (const auto& p : peers)
      if (p.value("neighbor_ip", "") == edge_ip) return p.value("status", "");
  return "";
}

TEST(EdgeSelfUpdate, FetchesTheCentralsExecutableAndComesBackWithItsSession) {
  CVBGP_REQUIRE_PROGRAM(test::EdgeHost::sshd_installed(), "sshd");
  if (auto why = test::EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = test::private_opt_unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (!test::in_own_net_namespace()) {
    if (auto why = test::rerun_in_own_net_namespace(); !why.empty()) GTEST_SKIP() << why;
    return;
  }
  ASSERT_TRUE(test::loopback_up());
  const test::CaseLoopback loop{test::LoopbackNet::kDeployHostSelfUpdate};
  const std::string central_ip = loop.address(1);
  test::EdgeHost host(loop);
  ASSERT_TRUE(host.start()) << host.log();

  test::TempDir central_dir;
  test::SignedInCentral central;
  const std::uint16_t central_bgp = loop.port(0);
  central.start(central_dir, {.asn = kSelfUpdateAs,
                              .router_id = central_ip,
                              .bgp_port = central_bgp,
                              .launcher = test::private_opt_with_executable_launcher()});
  ASSERT_FALSE(HasFatalFailure());
  // The central's /opt, seen from here.
  const std::string served = fmt::format("/proc/{}/root/opt/cv-bgp/cv-bgp", central.process().pid());
  ASSERT_EQ(self_update_read(served), self_update_read(test::daemon_path()));

  // The edge, installed by hand as a deployment leaves it.
  const std::string installed = host.path("/opt/cv-bgp/cv-bgp");
  std::filesystem::create_directories(host.path("/opt/cv-bgp"));
  std::filesystem::copy_file(test::daemon_path(), installed);
  ::chmod(installed.c_str(), 0755);
  std::ofstream(host.path("/opt/cv-bgp/config.yaml")) << fmt::format(
      "mode: edge\n"
      "logging:\n  format: json\n  level: info\n"
      "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: 179\n"
      "route_reflector:\n  enabled: true\n  cluster_id: {1}\n"
      "edge:\n  name: Edge 149\n  short_name: E149\n  location: test host\n"
      "  central_rr: {2}\n  central_secret: {3}\n  api_listen: 0.0.0.0:8081\n"
      "  state_path: /opt/cv-bgp/edge-state.json\n"
      "update:\n  enabled: false\n  binary_path: /opt/cv-bgp/cv-bgp\n  service_name: cv-bgp\n",
      kSelfUpdateAs, host.address(), central_ip, kSelfUpdateSecret);
  std::ofstream(host.path("/etc/systemd/system/cv-bgp.service")) << service_unit("E149", "/opt/cv-bgp", "cv-bgp");
  host.set_service_env({{"CV_BGP_PEER_PORTS", fmt::format("{}={}", central_ip, central_bgp)}});
  std::string out;
  ASSERT_EQ(host.run("systemctl daemon-reload && systemctl enable cv-bgp && systemctl restart cv-bgp", &out), 0)
      << out;

  auto registered = central.call("POST", "/api/edges",
                                 base::Json{{"name", "Edge 149"},
                                            {"short_name", "E149"},
                                            {"location", "test host"},
                                            {"peer_ip", host.address()},
                                            {"api_url", fmt::format("http://{}:8081", host.address())},
                                            {"api_secret", kSelfUpdateSecret}});
  ASSERT_EQ(registered.status, 201) << registered.text;
  const std::string edge_id = registered.body.value("/edge/id"_json_pointer, std::string());
  ASSERT_FALSE(edge_id.empty()) << registered.text;
  EXPECT_TRUE(test::eventually([&] { return self_update_session(central, host.address()) == "established"; }, 90s))
      << "--- central:\n" << central.err() << host.log();
  // The start line can follow the session on a loaded machine.
  ASSERT_TRUE(test::eventually([&] { return self_update_count(host.log(), "Edge RR started") == 1; }, test::kLineWait))
      << host.log();

  // A new version on the central: the same executable with bytes appended.
  std::ofstream(served, std::ios::binary | std::ios::app) << "\nappended by the self-update test\n";
  const std::string new_version = self_update_read(served);
  const std::string new_digest = crypto::sha256_hex(new_version);
  ASSERT_NE(new_digest, crypto::sha256_hex(self_update_read(installed)));

  // The edge is sent where the central listens: the request's Host, which
  // names no reachable place, plays no part.
  test::HttpConnection conn(central.admin_port(), 5min);
  auto sent = conn.request("POST", fmt::format("/api/edges/{}/remote/update", edge_id),
                           {{"Cookie", central.cookie()},
                            {"Host", "central.invalid:1"},
                            {"Content-Type", "application/json"}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->status, 200) << sent->body << "\n--- central:\n" << central.err() << host.log();
  EXPECT_EQ(base::Json::parse(sent->body, nullptr, false), base::Json({{"status", "update_sent"}}));

  // In place, exited 0, started again under the service manager, and its
  // session back.
  EXPECT_TRUE(test::eventually([&] { return self_update_count(host.log(), "Edge RR started") == 2; }, 60s))
      << host.log();
  EXPECT_TRUE(self_update_read(installed) == new_version);
  EXPECT_EQ(crypto::sha256_hex(self_update_read(installed)), new_digest);
  EXPECT_FALSE(std::filesystem::exists(installed + ".new"));
  const std::string log = host.log();
  EXPECT_NE(log.find("Binary updated, restarting"), std::string::npos) << log;
  EXPECT_EQ(self_update_count(log, "fake-unit: exit status 0"), 1u) << log;
  EXPECT_EQ(self_update_count(log, "fake-unit: exit status"), 1u) << log;
  EXPECT_TRUE(test::eventually([&] { return self_update_session(central, host.address()) == "established"; }, 90s))
      << "--- central:\n" << central.err() << host.log();
  auto health = test::HttpConnection(8081, 5s, {}, host.address()).request("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  host.stop();
  central.stop();
}

}  // namespace
}  // namespace cvbgp::deploy

// The deployment API from end to end: a central (its own mount namespace,
// so its fixed key folder under /opt is a temporary one; BGP and router id
// the case's loopback address 1) installs the built executable into the sshd
// test host on address 2 through /api/deploy, registers the edge it started
// and peers with it; BIRD on address 3, added through the central's remote-control
// routes, comes up as the edge's customer. A second run, beside the running
// edge, registers the same edge again.
//
// The installed edges bind 179, 8081/8082 and 9179/9180 on every address:
// the test runs again in a network namespace of its own.
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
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
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/signed_in_central.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

constexpr std::uint32_t kDeployChainAs = 65550, kDeployChainCustomerAs = 64512;

std::string deploy_chain_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class DeployApiChain : public ::testing::Test {
 protected:
  // A signed-in call; every answer is kept for the secret check at the end.
  ApiAnswer call(std::string_view method, const std::string& target, const base::Json& body = nullptr,
                 std::chrono::milliseconds timeout = 30s) {
    HttpConnection c(central.admin_port(), timeout);
    auto r = c.request(method, target, {{"Cookie", central.cookie()}, {"Content-Type", "application/json"}},
                       body.is_null() ? std::string() : body.dump());
    if (!r) {
      ADD_FAILURE() << method << " " << target << ": no answer\n" << central.err();
      return {};
    }
    answers.push_back(r->body);
    return {r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }

  // The edge API of the installed edge, as the central calls it.
  base::Json edge_get(std::uint16_t port, std::string_view target) const {
    HttpConnection c(port, 15s, {}, host.address());
    auto r = c.request("GET", target, {{"X-Edge-Secret", secret}});
    return r ? base::Json::parse(r->body, nullptr, false) : base::Json();
  }

  // The deployment's "deploy.update" event that `match` accepts; an empty
  // object when none came.
  base::Json deploy_event(const std::function<bool(const base::Json&)>& match, std::chrono::milliseconds limit) {
    auto event = ws->wait_for(
        "deploy.update", [&](const base::Json& m) { return m["data"].value("id", "") == id && match(m["data"]); },
        limit);
    return event ? (*event)["data"] : base::Json::object();
  }

  // The deployment's secret, which only the central's state file holds.
  std::string stored_secret() const {
    auto state = base::Json::parse(deploy_chain_read(central_dir.file("state.json")), nullptr, false);
    if (state.is_object() && state.contains("deployments"))
      for (const auto& d : state["deployments"])
        if (d.value("id", "") == id) return d.value("secret", "");
    return {};
  }

  base::Json edge_record(const std::string& edge_id) {
    auto edges = call("GET", "/api/edges").body;
    if (edges.is_array())
      for (const auto& e : edges)
        if (e.value("id", "") == edge_id) return e;
    return base::Json();
  }

  std::string dump() const { return "\n--- central:\n" + central.err() + "\n" + host.log(); }

  CaseLoopback loop{LoopbackNet::kDeployHostDeployApiChain};
  const std::string central_ip = loop.address(1);
  const std::string customer_ip = loop.address(3);
  EdgeHost host{loop};
  TempDir central_dir;
  SignedInCentral central;
  std::unique_ptr<WsTestClient> ws;
  std::vector<std::string> answers;
  std::string id, secret;
};

TEST_F(DeployApiChain, AnEdgeInstalledThroughTheApiRegistersPeersAndTakesACustomer) {
  CVBGP_REQUIRE_PROGRAM(EdgeHost::sshd_installed(), "sshd");
  if (auto why = EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = private_opt_unavailable(); !why.empty()) GTEST_SKIP() << why;
  CVBGP_REQUIRE_PROGRAM(peers::available(peers::Kind::bird), "BIRD");
  if (!in_own_net_namespace()) {
    if (auto why = rerun_in_own_net_namespace(); !why.empty()) GTEST_SKIP() << why;
    return;
  }
  ASSERT_TRUE(loopback_up());
  ASSERT_TRUE(host.start()) << host.log();

  const std::uint16_t central_bgp = loop.port(0);
  central.start(
      central_dir,
      {.asn = kDeployChainAs, .router_id = central_ip, .bgp_port = central_bgp, .launcher = private_opt_launcher()});
  ASSERT_FALSE(HasFatalFailure());
  const std::uint16_t customer_port = loop.port(1);
  // The edges dial the central and BIRD at their test ports.
  host.set_service_env(
      {{"CV_BGP_PEER_PORTS", fmt::format("{}={},{}={}", central_ip, central_bgp, customer_ip, customer_port)}});
  ws = std::make_unique<WsTestClient>(central.admin_port(), WsTestClient::Headers{{"Cookie", central.cookie()}}, 60s);
  ASSERT_TRUE(ws->open()) << ws->handshake_error();

  // Create, and authorise the key on the host.
  auto created = call("POST", "/api/deploy",
                      base::Json{{"name", "Amsterdam 1"},
                                 {"short_name", "AMS1"},
                                 {"location", "Amsterdam"},
                                 {"host", host.address()},
                                 {"port", host.port()}});
  ASSERT_EQ(created.status, 201) << created.text;
  id = created.body["deployment"]["id"].get<std::string>();
  secret = stored_secret();
  ASSERT_FALSE(secret.empty()) << deploy_chain_read(central_dir.file("state.json"));
  std::string out;
  ASSERT_EQ(host.run(created.body["install_command"].get<std::string>(), &out), 0) << out;

  auto tested = call("POST", "/api/deploy/" + id + "/test", nullptr, 120s);
  ASSERT_EQ(tested.status, 200) << tested.text << dump();
  EXPECT_EQ(tested.body["reachable"], true);
  EXPECT_EQ(tested.body["deployment"]["status"], "ready");
  EXPECT_EQ(tested.body["deployment"]["host_key_fp"], host.host_key_fingerprint());
  EXPECT_EQ(tested.body["facts"]["hostname"], host.hostname());
  EXPECT_EQ(tested.body["facts"]["primary_ip"], host.address());
  EXPECT_EQ(tested.body["facts"]["has_systemd"], true);
  EXPECT_EQ(tested.body["deployment"]["facts"], tested.body["facts"]);

  // First run, into the bare host.
  auto ran = call("POST", "/api/deploy/" + id + "/run");
  ASSERT_EQ(ran.status, 202) << ran.text;
  EXPECT_EQ(ran.body, base::Json({{"status", "deploying"}}));
  auto finished =
      deploy_event([](const base::Json& d) { return d["status"] == "deployed" || d["status"] == "failed"; }, 300s);
  ASSERT_EQ(finished.value("status", ""), "deployed") << finished.dump(2) << dump();
  ASSERT_EQ(finished["steps"].size(), 6u) << finished.dump(2);
  for (const auto& s : finished["steps"]) EXPECT_EQ(s["status"], "ok") << s.dump();
  EXPECT_EQ(finished["install_dir"], "/opt/cv-bgp");
  EXPECT_EQ(finished["bgp_port"], 179);

  // Registration: the deployment names the edge, the edge is announced.
  auto linked = finished.contains("edge_id")
                    ? finished
                    : deploy_event([](const base::Json& d) { return !d.value("edge_id", "").empty(); }, 60s);
  const std::string edge_id = linked.value("edge_id", "");
  ASSERT_FALSE(edge_id.empty()) << dump();
  EXPECT_TRUE(edge_id.starts_with("edge-ams1-")) << edge_id;
  auto adopted = ws->wait_for(
      "edge.adopted", [&](const base::Json& m) { return m["data"]["id"] == edge_id; }, 30s);
  ASSERT_TRUE(adopted) << dump();
  EXPECT_EQ((*adopted)["data"]["api_url"], "http://" + host.address() + ":8081");
  EXPECT_EQ(call("GET", "/api/deploy/" + id).body["deployment"]["edge_id"], edge_id);

  auto edge = edge_record(edge_id);
  EXPECT_EQ(edge.value("api_url", ""), "http://" + host.address() + ":8081") << edge.dump();
  EXPECT_EQ(edge.value("peer_ip", ""), host.address());
  EXPECT_EQ(edge.value("short_name", ""), "AMS1");
  EXPECT_EQ(edge.value("asn", 0u), kDeployChainAs);

  auto status = call("GET", "/api/edges/" + edge_id + "/remote/status");
  EXPECT_EQ(status.status, 200) << status.text << dump();
  EXPECT_EQ(status.body.value("name", ""), "AMS1") << status.text;

  base::Json session;
  EXPECT_TRUE(eventually(
      [&] {
        auto peers = call("GET", "/api/peers").body;
        if (peers.is_array())
          for (const auto& p : peers)
            if (p.value("neighbor_ip", "") == host.address()) session = p;
        return session.value("status", "") == "established";
      },
      90s))
      << session.dump() << dump();

  // The registration's fabric push: a standalone edge.
  base::Json fabric;
  EXPECT_TRUE(eventually(
      [&] {
        fabric = edge_get(8081, "/api/fabric-config");
        return fabric.is_object() && fabric.contains("is_standalone");
      },
      30s))
      << fabric.dump() << dump();
  EXPECT_EQ(fabric.value("is_standalone", false), true) << fabric.dump();

  // BIRD, added as a customer through the central, comes up on the edge.
  peers::DaemonConfig bird{.address = customer_ip, .port = customer_port, .asn = kDeployChainCustomerAs};
  bird.neighbors.push_back({.address = host.address(), .port = 179, .asn = kDeployChainAs, .ipv6 = false});
  bird.routes = {{"10.138.1.0/24", {}, {}, {}}};
  auto customer = peers::start(peers::Kind::bird, bird);
  auto added = call("POST", "/api/edges/" + edge_id + "/remote/peers",
                    base::Json{{"name", "bird customer"},
                               {"peer_asn", kDeployChainCustomerAs},
                               {"peer_type", "customer"},
                               {"neighbor_ip", customer_ip},
                               {"is_enabled", true},
                               {"auth_prefixes", base::Json::array({base::Json{{"prefix", "10.138.1.0/24"}}})}});
  ASSERT_EQ(added.status, 201) << added.text << dump();
  EXPECT_TRUE(customer->wait_established(host.address(), 90s)) << customer->log() << dump();

  // The operator renames the edge and puts it into a fabric.
  auto made = call("POST", "/api/fabrics", base::Json{{"name", "F"}});
  ASSERT_EQ(made.status, 201) << made.text;
  const std::string fabric_id = made.body.value("id", "");
  auto moved = call("PUT", "/api/edges/" + edge_id,
                    base::Json{{"name", "Amsterdam POP"},
                               {"short_name", "ams1"},
                               {"location", "Amsterdam"},
                               {"peer_ip", host.address()},
                               {"fabric_id", fabric_id},
                               {"api_url", edge.value("api_url", "")}});
  ASSERT_EQ(moved.status, 200) << moved.text;

  // Second run: the edge on 179 is running, so the new one goes beside it
  // (its own folder, BGP 1179, API 8082, metrics 9180) and the same edge
  // record, found by its short name in any case, now points at it.
  ran = call("POST", "/api/deploy/" + id + "/run");
  ASSERT_EQ(ran.status, 202) << ran.text;
  auto again =
      deploy_event([](const base::Json& d) { return d["status"] == "deployed" || d["status"] == "failed"; }, 300s);
  ASSERT_EQ(again.value("status", ""), "deployed") << again.dump(2) << dump();
  EXPECT_EQ(again["install_dir"], "/opt/cv-bgp-edge");
  EXPECT_EQ(again["bgp_port"], 1179);
  auto relinked = ws->wait_for(
      "edge.adopted", [&](const base::Json& m) { return m["data"]["id"] == edge_id; }, 60s);
  ASSERT_TRUE(relinked) << dump();
  EXPECT_EQ(call("GET", "/api/deploy/" + id).body["deployment"]["edge_id"], edge_id);

  auto kept = edge_record(edge_id);
  EXPECT_EQ(kept.value("name", ""), "Amsterdam POP") << kept.dump();
  EXPECT_EQ(kept.value("short_name", ""), "ams1");
  EXPECT_EQ(kept.value("fabric_id", ""), fabric_id);
  EXPECT_EQ(kept.value("api_url", ""), "http://" + host.address() + ":8082");
  EXPECT_EQ(kept.value("peer_ip", ""), host.address());
  auto all = call("GET", "/api/edges").body;
  EXPECT_EQ(all.size(), 1u) << all.dump();

  const auto beside_yaml = deploy_chain_read(host.path("/opt/cv-bgp-edge/config.yaml"));
  EXPECT_NE(beside_yaml.find("  listen: \"0.0.0.0:9180\"\n"), std::string::npos) << beside_yaml;
  EXPECT_NE(beside_yaml.find("  api_listen: \"0.0.0.0:8082\"\n"), std::string::npos) << beside_yaml;
  EXPECT_NE(beside_yaml.find("  service_name: \"cv-bgp-edge\"\n"), std::string::npos) << beside_yaml;
  EXPECT_TRUE(eventually([&] { return http_request(9180, "GET", "/metrics").has_value(); }, 15s)) << dump();
  EXPECT_TRUE(http_request(9179, "GET", "/metrics").has_value()) << "the first edge's metrics";

  // The edge beside got the fabric it is in.
  EXPECT_TRUE(eventually([&] { return edge_get(8082, "/api/fabric-config").value("fabric_id", "") == fabric_id; }, 30s))
      << edge_get(8082, "/api/fabric-config").dump() << dump();
  auto remote = call("GET", "/api/edges/" + edge_id + "/remote/status");
  EXPECT_EQ(remote.status, 200) << remote.text;

  // Neither the deployment's secret nor any api_secret left the central,
  // in an answer, an event or its log.
  auto seen = answers;
  seen.insert(seen.end(), ws->texts().begin(), ws->texts().end());
  for (const auto& text : seen) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("api_secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"secret\""), std::string::npos) << text;
  }
  EXPECT_EQ(central.err().find(secret), std::string::npos);

  customer.reset();
  host.stop();
  central.stop();
}

}  // namespace
}  // namespace cvbgp::test

// A central daemon and an edge daemon on one host, peered with each other:
// the central on the case's loopback address 1 and the edge on 2
// (support/loopback.hpp), each with its own folder, each dialling the other's
// BGP port (the case's ports 0 and 1) through CV_BGP_PEER_PORTS. The admin
// listener takes 127.0.0.1:0 and the edge API the edge's address on port 0,
// both read back from their "bound" lines. start() signs in at the central
// through the stand-in account service and registers the edge there, as a
// deployment would.
//
//   CaseLoopback loop{LoopbackNet::kE2eEdgeRemote};
//   EdgePair pair({.net = LoopbackNet::kE2eEdgeRemote, .edge_peer_ports = {{loop.address(3), loop.port(2)}}});
//   ASSERT_TRUE(pair.start()) << pair.dump();
//   auto peers = pair.central_call("GET", "/api/peers");
//
// The pair is made within a test case only; the case's addresses 1 and 2 and
// ports 0 and 1 are the pair's, the rest the caller's.
//
// Both daemons get SIGTERM when the pair goes away.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {

struct EdgePairOptions {
  LoopbackNet net = LoopbackNet::kUnused;  // the test file's; the case's block and ports
  std::uint32_t asn = 65550;
  // The POP's routers ("local_mx"): address and name.
  std::vector<std::pair<std::string, std::string>> local_mx;
  // Further neighbours of the edge on a port of their own (routers, customers).
  std::map<std::string, std::uint16_t> edge_peer_ports;
  // Neighbours of the central on a port of their own (other edges).
  std::map<std::string, std::uint16_t> central_peer_ports;
  // Lines added to the edge's `edge:` section, each indented by two spaces.
  std::string edge_section_extra;
  std::string edge_state;  // the edge state file's text before the first start; empty: none
  std::string edge_secret = "edge-pair-secret";
};

class EdgePair {
 public:
  struct Answer {
    int status = 0;
    base::Json body;
  };

  explicit EdgePair(EdgePairOptions options)
      : options_(std::move(options)), loop_(options_.net), central_port_(loop_.port(0)), edge_port_(loop_.port(1)) {
    short_name_ = "pair" + std::to_string(tag());
    if (!options_.edge_state.empty()) edge_dir_.write("edge-state.json", options_.edge_state);
  }

  ~EdgePair() {
    stop_edge();
    if (central_) {
      central_->signal(SIGTERM);
      central_->wait(kLineWait);
    }
  }

  std::string central_ip() const { return address(1); }
  std::string edge_ip() const { return address(2); }
  std::uint16_t central_bgp_port() const { return central_port_; }
  std::uint16_t edge_bgp_port() const { return edge_port_; }
  std::string edge_state_path() const { return edge_dir_.file("edge-state.json"); }
  std::uint16_t edge_api_port() const { return edge_api_port_; }
  std::string edge_api_url() const { return fmt::format("http://{}:{}", edge_ip(), edge_api_port_); }
  // The id the central gave the edge at registration.
  const std::string& edge_id() const { return edge_id_; }
  const std::string& edge_short_name() const { return short_name_; }
  // The central's admin address and the signed-in session's cookie value,
  // for a browser that joins the session.
  std::string central_admin_url() const { return fmt::format("http://127.0.0.1:{}", admin_port_); }
  std::string session_cookie_value() const { return cookie_.substr(cookie_.find('=') + 1); }
  Process& central() { return *central_; }
  Process& edge() { return *edge_; }

  // Starts both daemons, signs in and registers the edge; false with the
  // reason in dump() when a step fails.
  bool start() {
    using namespace std::chrono_literals;
    std::string central_ports = fmt::format("{}={}", edge_ip(), edge_port_);
    for (const auto& [ip, port] : options_.central_peer_ports) central_ports += fmt::format(",{}={}", ip, port);
    central_ = start_daemon(central_dir_, central_yaml(), {{"CV_BGP_PEER_PORTS", central_ports}});
    admin_port_ = bound_port(*central_, "Admin API bound");
    if (admin_port_ == 0) return failed("the central's admin listener did not bind");
    if (!central_->wait_for_output("Central RR started", kStartWait)) return failed("the central did not start");
    if (!eventually([&] { return http_request(admin_port_, "GET", "/health").has_value(); }, kLineWait))
      return failed("the central's admin listener did not answer");
    auto session = sign_in_with_standin(admin_port_);
    if (!session) return failed("signing in at the central failed");
    cookie_ = "bgp_session=" + *session;
    if (!start_edge()) return false;
    auto registered = central_call("POST", "/api/edges",
                                   base::Json{{"name", "Edge pair"},
                                              {"short_name", short_name_},
                                              {"location", "loopback"},
                                              {"peer_ip", edge_ip()},
                                              {"api_url", edge_api_url()},
                                              {"api_secret", options_.edge_secret}});
    if (registered.status != 201) return failed("registering the edge: " + registered.body.dump());
    edge_id_ = registered.body["edge"].value("id", "");
    return true;
  }

  // Starts (again) the edge alone, on the same files and ports: the first
  // start's API asks for port 0, a later one for the port it got, which the
  // central has in the edge's record.
  bool start_edge() {
    using namespace std::chrono_literals;
    std::string ports = fmt::format("{}={}", central_ip(), central_port_);
    for (const auto& [ip, port] : options_.edge_peer_ports) ports += fmt::format(",{}={}", ip, port);
    edge_ = start_daemon(edge_dir_, edge_yaml(), {{"CV_BGP_PEER_PORTS", ports}});
    const auto api_port = bound_port(*edge_, "Edge API bound");
    if (api_port == 0) return failed("the edge API did not bind");
    edge_api_port_ = api_port;
    if (!edge_->wait_for_output("Edge RR started", kStartWait)) return failed("the edge did not start");
    return true;
  }

  // SIGTERM to the edge and its exit status (nullopt: it did not stop).
  std::optional<int> stop_edge() {
    if (!edge_) return std::nullopt;
    edge_->signal(SIGTERM);
    auto status = edge_->wait(kLineWait);
    edge_log_ += edge_->err();
    edge_.reset();
    return status;
  }

  // An admin API call at the central with the session.
  Answer central_call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    auto r = http_request(admin_port_, method, target, {{"Cookie", cookie_}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    if (!r) return {};
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  // An edge API call with the edge's secret.
  Answer edge_call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    HttpConnection c(edge_api_port_, std::chrono::seconds(15), {}, edge_ip());
    auto r = c.request(method, target, {{"X-Edge-Secret", options_.edge_secret}, {"Content-Type", "application/json"}},
                       body.is_null() ? std::string() : body.dump());
    if (!r) return {};
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  // Both daemons' logs and the reason of the last failed step.
  std::string dump() const {
    return "\n--- reason: " + reason_ + "\n--- central:\n" + (central_ ? central_->err() : std::string()) +
           "\n--- edge:\n" + edge_log_ + (edge_ ? edge_->err() : std::string());
  }

 private:
  std::string address(int host) const { return loop_.address(host); }
  // What tells this pair's names apart: the net.
  int tag() const { return static_cast<int>(options_.net); }

  bool failed(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  // Both as the generated edge configuration has them: reflection on, the
  // daemon's own address as the cluster id.
  std::string central_yaml() const {
    return fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "route_reflector:\n  enabled: true\n  cluster_id: {1}\n"
        "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "oauth:\n  client_id: {3}\n  client_secret: {4}\n  auth_url: {5}\n  token_url: {6}\n  userinfo_url: {7}\n",
        options_.asn, central_ip(), central_port_, provider_.options().client_id, provider_.options().client_secret,
        provider_.auth_url(), provider_.token_url(), provider_.userinfo_url());
  }

  std::string edge_yaml() const {
    std::string mx;
    for (const auto& [ip, name] : options_.local_mx)
      mx += fmt::format("    - ip: {}\n      name: {}\n      description: local router {}\n", ip, name, name);
    return fmt::format(
        "mode: edge\n"
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: {0}\n  router_id: {1}\n  listen_port: {2}\n"
        "route_reflector:\n  enabled: true\n  cluster_id: {1}\n"
        "edge:\n  name: Edge pair\n  short_name: pair{3}\n  location: loopback\n"
        "  central_rr: {4}\n  central_secret: {5}\n  api_listen: {1}:{6}\n  state_path: {7}\n{8}{9}",
        options_.asn, edge_ip(), edge_port_, tag(), central_ip(), options_.edge_secret, edge_api_port_,
        edge_state_path(), mx.empty() ? std::string() : "  local_mx:\n" + mx, options_.edge_section_extra);
  }

  EdgePairOptions options_;
  CaseLoopback loop_;
  OAuthProvider provider_;
  TempDir central_dir_, edge_dir_;
  std::uint16_t central_port_ = 0, edge_port_ = 0;
  std::uint16_t admin_port_ = 0, edge_api_port_ = 0;  // as bound
  std::unique_ptr<Process> central_, edge_;
  std::string cookie_;
  std::string edge_id_;
  std::string short_name_;
  std::string edge_log_;  // what stopped edges logged
  std::string reason_;
};

}  // namespace cvbgp::test

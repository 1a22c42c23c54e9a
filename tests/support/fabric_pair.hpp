// An edge pair (support/edge_pair.hpp) in a fabric, with ExaBGP around it on
// the case's loopback addresses (support/loopback.hpp): the edge's local
// router "mx" (3, on the case's port 2), a fabric member "edge B" (5,
// backbone address 10.255.<tag>.2, no API) and "edge C" (6) in no fabric,
// both peered with the central (on the case's port 3, each on its own
// address). Each announces a prefix of its own: the MX 10.<tag>.3.0/24, B
// 10.<tag>.5.0/24, C 10.<tag>.6.0/24; the tag is the net's number.
//
//   FabricPair f({.net = LoopbackNet::kInteropFabricPairExabgp});
//   ASSERT_TRUE(f.start()) << f.dump();
//   auto route = f.mx_route(f.b_prefix());   // as the MX received it
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "support/edge_pair.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/peers/peer_daemon.hpp"

namespace cvbgp::test {

struct FabricPairOptions {
  LoopbackNet net = LoopbackNet::kUnused;  // the test file's
  std::string edge_section_extra;          // as EdgePairOptions has it (e.g. mx204_snmp)
};

class FabricPair {
 public:
  explicit FabricPair(FabricPairOptions options) : options_(std::move(options)) {}

  static bool available() { return peers::available(peers::Kind::exabgp); }

  // Within a test case only.
  std::string ip(int host) const { return CaseLoopback(options_.net).address(host); }
  std::string mx_ip() const { return ip(3); }
  std::string b_ip() const { return ip(5); }
  std::string c_ip() const { return ip(6); }
  std::string b_backbone_ip() const { return fmt::format("10.255.{}.2", tag()); }
  std::string mx_prefix() const { return fmt::format("10.{}.3.0/24", tag()); }
  std::string b_prefix() const { return fmt::format("10.{}.5.0/24", tag()); }
  std::string c_prefix() const { return fmt::format("10.{}.6.0/24", tag()); }
  const std::string& fabric_id() const { return fabric_id_; }

  EdgePair& pair() { return *pair_; }
  peers::PeerDaemon& mx() { return *mx_; }
  peers::PeerDaemon& edge_b() { return *b_; }

  // The peers, the pair, fabric F with the edge and B in it, and C outside;
  // false with the reason in dump().
  bool start() {
    using namespace std::chrono_literals;
    const CaseLoopback loop(options_.net);
    const std::uint16_t mx_port = loop.port(2), b_port = loop.port(3), c_port = b_port;
    pair_ = std::make_unique<EdgePair>(EdgePairOptions{.net = options_.net,
                                                       .asn = kAsn,
                                                       .local_mx = {{mx_ip(), "mx"}},
                                                       .edge_peer_ports = {{mx_ip(), mx_port}},
                                                       .central_peer_ports = {{b_ip(), b_port}, {c_ip(), c_port}},
                                                       .edge_section_extra = options_.edge_section_extra});
    try {
      mx_ = start_exabgp(mx_ip(), mx_port, pair_->edge_ip(), pair_->edge_bgp_port(), mx_prefix());
      b_ = start_exabgp(b_ip(), b_port, pair_->central_ip(), pair_->central_bgp_port(), b_prefix());
      c_ = start_exabgp(c_ip(), c_port, pair_->central_ip(), pair_->central_bgp_port(), c_prefix());
    } catch (const std::exception& e) {
      return failed(e.what());
    }
    if (!pair_->start()) return failed("the edge pair did not start");

    auto fabric = pair_->central_call("POST", "/api/fabrics", base::Json{{"name", "F"}});
    if (fabric.status != 201) return failed("creating fabric F: " + fabric.body.dump());
    fabric_id_ = fabric.body.value("id", "");
    if (!register_edge("Edge B", "edgeb", b_ip(), fabric_id_, b_backbone_ip())) return false;
    if (!register_edge("Edge C", "edgec", c_ip(), "", "")) return false;
    auto moved = pair_->central_call("PUT", "/api/edges/" + pair_->edge_id(),
                                     base::Json{{"name", "Edge pair"},
                                                {"short_name", pair_->edge_short_name()},
                                                {"location", "loopback"},
                                                {"peer_ip", pair_->edge_ip()},
                                                {"fabric_id", fabric_id_},
                                                {"api_url", pair_->edge_api_url()}});
    if (moved.status != 200) return failed("putting the edge into fabric F: " + moved.body.dump());
    return true;
  }

  // The route as the MX holds it, if it does.
  std::optional<peers::ReceivedRoute> mx_route(const std::string& prefix) { return route_at(*mx_, prefix); }
  std::optional<peers::ReceivedRoute> b_route(const std::string& prefix) { return route_at(*b_, prefix); }

  // Whether the MX holds `prefix` with that next hop and local preference,
  // within `timeout`.
  bool mx_gets(const std::string& prefix, const std::string& next_hop, std::uint32_t local_pref,
               std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
          auto r = mx_route(prefix);
          return r && r->next_hop == next_hop && r->local_pref == local_pref;
        },
        timeout);
  }

  std::string dump() {
    std::string out = "\n--- reason: " + reason_ + (pair_ ? pair_->dump() : std::string());
    for (auto [name, d] : {std::pair{"mx", mx_.get()}, {"edge B", b_.get()}, {"edge C", c_.get()}})
      if (d) out += fmt::format("\n--- {}:\n{}", name, d->log());
    return out;
  }

  static constexpr std::uint32_t kAsn = 65550;

 private:
  static std::unique_ptr<peers::PeerDaemon> start_exabgp(const std::string& address, std::uint16_t port,
                                                         const std::string& neighbor, std::uint16_t neighbor_port,
                                                         const std::string& prefix) {
    peers::DaemonConfig c{.address = address, .port = port, .asn = kAsn};
    c.neighbors.push_back({.address = neighbor, .port = neighbor_port, .asn = kAsn, .ipv6 = false});
    c.routes = {{.prefix = prefix}};
    return peers::start(peers::Kind::exabgp, std::move(c));
  }

  static std::optional<peers::ReceivedRoute> route_at(peers::PeerDaemon& d, const std::string& prefix) {
    for (auto& r : d.received_routes())
      if (r.prefix == prefix) return r;
    return std::nullopt;
  }

  bool register_edge(const std::string& name, const std::string& short_name, const std::string& peer_ip,
                     const std::string& fabric, const std::string& backbone_ip) {
    base::Json body{{"name", name}, {"short_name", short_name}, {"location", "loopback"}, {"peer_ip", peer_ip}};
    if (!fabric.empty()) body["fabric_id"] = fabric;
    if (!backbone_ip.empty()) body["backbone_ip"] = backbone_ip;
    auto r = pair_->central_call("POST", "/api/edges", body);
    if (r.status != 201) return failed("registering " + name + ": " + r.body.dump());
    return true;
  }

  bool failed(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }

  int tag() const { return static_cast<int>(options_.net); }

  FabricPairOptions options_;
  std::unique_ptr<EdgePair> pair_;
  std::unique_ptr<peers::PeerDaemon> mx_, b_, c_;
  std::string fabric_id_;
  std::string reason_;
};

}  // namespace cvbgp::test

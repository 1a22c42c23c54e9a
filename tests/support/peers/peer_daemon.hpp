// Real BGP implementations started for interop tests: BIRD 2, FRR bgpd,
// GoBGP and ExaBGP, each from a configuration generated here, on an address
// and ports of the test case (support/loopback.hpp), with its own temporary
// directory.
//
//   auto bird = peers::start(peers::Kind::bird, config);   // waits until ready
//   bird->wait_established(loop.address(1), 20s);
//   auto routes = bird->received_routes();
//
// A daemon is stopped by its PID when the handle goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvbgp::test::peers {

enum class Kind { bird, frr, gobgp, exabgp };
std::string kind_name(Kind kind);

// A route the daemon announces.
struct Route {
  std::string prefix;                          // "10.1.0.0/24", "2001:db8:1::/48"
  std::vector<std::string> communities;        // "65000:100"
  std::vector<std::string> large_communities;  // "65000:0:1"
  std::optional<std::uint32_t> med;
  // Reflection attributes as if the route had come through a reflector
  // (ExaBGP only).
  std::string originator_id;
  std::vector<std::string> cluster_list;
  // ExaBGP only: the AS_PATH as its configuration writes it, a set in
  // parentheses: "64500 64501 ( 64502 64503 )". Empty: the daemon's own.
  std::string as_path;
};

// One session of the daemon, to the speaker under test.
struct Neighbor {
  std::string address;  // the speaker's address
  std::uint16_t port = 179;  // the speaker's port
  std::uint32_t asn = 0;
  std::string password;  // TCP MD5; empty = none
  bool passive = false;  // wait for the speaker to connect
  bool ipv4 = true;      // families to enable on the session
  bool ipv6 = true;
  bool flowspec = false;  // IPv4 FlowSpec too (ExaBGP only)
  // What the daemon accepts from this neighbor: everything, or nothing.
  bool import_all = true;
  // Hold time the daemon offers, in seconds; 0 = its default (BIRD only).
  std::uint16_t hold_time = 0;
  // Offer the ROUTE-REFRESH capability (ExaBGP only; the others always do).
  bool route_refresh = false;
};

struct DaemonConfig {
  std::string address;  // the daemon's own loopback address
  // Its listening port; BIRD binds it on every address, so a port of the case.
  std::uint16_t port = 0;
  std::uint16_t api_port = 0;  // GoBGP's gRPC API on `address`, required there
  std::uint32_t asn = 0;
  std::string router_id;  // defaults to `address`
  std::vector<Neighbor> neighbors;
  std::vector<Route> routes;
};

// A route the daemon received and kept.
struct ReceivedRoute {
  std::string prefix;
  std::string next_hop;
  std::vector<std::string> communities;
  // The path attributes as the daemon reports them, for checks by substring
  // (ExaBGP: its JSON "attribute" object).
  std::string attributes;
  // Filled by the ExaBGP and GoBGP launchers.
  std::vector<std::string> large_communities;  // "65550:1:7"
  std::optional<std::uint32_t> local_pref;
  std::vector<std::uint32_t> as_path;  // flattened
  std::vector<std::string> extended_communities;  // ExaBGP's text, "rate-limit:0"
};

struct SessionInfo {
  bool established = false;
  std::string state;       // the daemon's own word
  std::string last_error;  // its report of the last NOTIFICATION, as text
};

class PeerDaemon {
 public:
  virtual ~PeerDaemon() = default;
  virtual Kind kind() const = 0;
  virtual const DaemonConfig& config() const = 0;
  virtual SessionInfo session(const std::string& neighbor) = 0;
  virtual std::vector<ReceivedRoute> received_routes() = 0;
  // Everything the daemon logged, for failure messages.
  virtual std::string log() = 0;
  // PID of the daemon.
  virtual int pid() const = 0;
  // One command of the daemon's own CLI and its output (BIRD: birdc);
  // "" where the launcher has none.
  virtual std::string control(const std::string& command) {
    (void)command;
    return {};
  }

  // Prefixes received in UPDATEs so far, each resend counted again (ExaBGP
  // only; 0 elsewhere).
  virtual std::size_t received_announcements() { return 0; }

  bool wait_established(const std::string& neighbor, std::chrono::milliseconds timeout);
  bool wait_down(const std::string& neighbor, std::chrono::milliseconds timeout);
};

// Whether the daemon's programs are installed.
bool available(Kind kind);
// Starts the daemon and waits until it answers its own CLI or API. Throws
// std::runtime_error with the daemon's log when it does not come up.
std::unique_ptr<PeerDaemon> start(Kind kind, DaemonConfig config);

}  // namespace cvbgp::test::peers

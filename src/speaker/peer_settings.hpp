// What a caller configures for one peer.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speaker/codec/family.hpp"

namespace cvbgp::speaker {

struct Multihop {
  bool enabled = false;
  std::uint8_t ttl = 0;  // 0 with enabled: 255
  auto operator<=>(const Multihop&) const = default;
};

struct RouteReflectorClient {
  bool client = false;
  std::string cluster_id;  // IPv4 text; empty = the router id
  auto operator<=>(const RouteReflectorClient&) const = default;
};

// Session timers. The defaults are those of RFC 4271; tests shorten them.
struct Timers {
  std::chrono::seconds hold_time{90};
  std::chrono::seconds keepalive{30};
  std::chrono::milliseconds connect_retry{2000};    // first retry; doubles per failure
  std::chrono::milliseconds connect_retry_max{120000};
  auto operator<=>(const Timers&) const = default;
};

struct PeerSettings {
  std::string address;  // the peer's IPv4 or IPv6 address; the key
  std::uint32_t peer_as = 0;
  std::string description;
  std::string password;       // TCP MD5 key; empty = none. Never handed back.
  std::string local_address;  // empty = the kernel's choice
  std::vector<Family> families;         // empty = IPv4 and IPv6 unicast
  Multihop multihop;
  RouteReflectorClient route_reflector;
  bool shutdown = false;  // administratively down
  // Sent with Cease/Administrative Shutdown when `shutdown` is set.
  std::string shutdown_communication;
  std::optional<std::uint32_t> max_prefixes;  // over all families
  Timers timers;
  // For tests: the peer's TCP port (0 = 179) and never connecting out.
  std::uint16_t remote_port = 0;
  bool passive = false;

  bool operator==(const PeerSettings&) const = default;
};

}  // namespace cvbgp::speaker

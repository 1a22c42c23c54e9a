// One SNMP v2c GET of the local router's sysUpTime.0 and sysName.0 through
// net-snmp's single-session API. The library reads no MIB, configuration or
// persistent file: object ids are numeric and sessions are set up by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::edge {

// The polled router; port 0 means 161.
struct SNMPConfig {
  std::string host;
  int port = 161;
  std::string community;
};

// An IP address or a plain host name (letters, digits, "-" and "." in
// labels): nothing else may reach net-snmp, whose peer text also names
// transports and socket paths.
base::Result<void> check_snmp_host(std::string_view host);

// "udp:<v4>:<port>", "udp6:[<v6>]:<port>", or "udp:<name>:<port>" for a
// host name; the host must have passed check_snmp_host.
std::string snmp_peer_name(std::string_view host, int port);

struct SnmpReading {
  std::optional<std::uint32_t> uptime_ticks;  // sysUpTime.0 as TimeTicks
  std::optional<std::string> sys_name;        // sysName.0 as OCTET STRING
};

struct SnmpFailure {
  bool at_open = false;  // the session could not be opened at all
  std::string message;
};

struct SnmpTiming {
  std::chrono::milliseconds timeout{5000};
  int retries = 1;
};

// Blocking, up to (retries + 1) * timeout: run it on a worker pool.
std::expected<SnmpReading, SnmpFailure> snmp_get_system(const SNMPConfig& target, SnmpTiming timing = {});

}  // namespace cvbgp::edge

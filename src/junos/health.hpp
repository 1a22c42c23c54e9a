// A named router and its health summary: reachability, identity, BGP
// neighbours, alarms and route counts, read over one connection.
#pragma once

#include <string>

#include "base/json.hpp"
#include "junos/client.hpp"

namespace cvbgp::junos {

struct MX204Health {
  bool reachable = false;
  std::string hostname;
  std::string model;
  std::string version;
  std::string uptime;
  int bgp_peers = 0;
  int bgp_established = 0;
  std::int64_t ipv4_routes = 0;
  std::int64_t ipv6_routes = 0;
  std::string alarms;
  std::string error;  // why the router was not reachable
};

void to_json(base::Json& j, const MX204Health& health);

// The router's client with its display name (for log lines) and role. Every
// reader takes it where it takes a client.
class MX204 : public Client {
 public:
  MX204(ClientConfig config, std::string name, std::string role = "core")
      : Client(std::move(config)), name(std::move(name)), role(std::move(role)) {}

  // Connects, then reads system information, BGP summary, alarms and route
  // summary in that order; a failed step leaves its fields at zero. Closes
  // the connection before returning. Never fails: an unreachable router is
  // `reachable` false with the connection error.
  MX204Health health_check();

  std::string name;
  std::string role;
};

}  // namespace cvbgp::junos

#include "junos/health.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "junos/bgp_summary.hpp"
#include "junos/route_summary.hpp"
#include "junos/system_info.hpp"

namespace cvbgp::junos {

void to_json(base::Json& j, const MX204Health& h) {
  j = base::Json::object();
  j["reachable"] = h.reachable;
  if (!h.hostname.empty()) j["hostname"] = h.hostname;
  if (!h.model.empty()) j["model"] = h.model;
  if (!h.version.empty()) j["version"] = h.version;
  if (!h.uptime.empty()) j["uptime"] = h.uptime;
  j["bgp_peers"] = h.bgp_peers;
  j["bgp_established"] = h.bgp_established;
  j["ipv4_routes"] = h.ipv4_routes;
  j["ipv6_routes"] = h.ipv6_routes;
  if (!h.alarms.empty()) j["alarms"] = h.alarms;
  if (!h.error.empty()) j["error"] = h.error;
}

MX204Health MX204::health_check() {
  MX204Health health;
  if (!connected()) {
    if (auto c = connect(); !c) {
      health.error = c.error().message();
      return health;
    }
  }
  health.reachable = true;
  struct Closer {
    Client& client;
    ~Closer() { client.close(); }
  } closer{*this};

  if (auto info = get_system_info(*this)) {
    health.hostname = info->hostname;
    health.model = info->model;
    health.version = info->version;
    health.uptime = info->uptime;
  }
  if (auto neighbors = get_bgp_summary(*this)) {
    health.bgp_peers = static_cast<int>(neighbors->size());
    health.bgp_established =
        static_cast<int>(std::ranges::count(*neighbors, std::string("Established"), &BGPNeighbor::state));
  }
  if (auto alarms = run_command("show system alarms"); alarms.ok()) health.alarms = alarms.output;
  if (auto tables = get_route_summary(*this)) {
    for (const auto& t : *tables) {
      if (t.table == "inet.0") health.ipv4_routes = t.active_routes;
      if (t.table == "inet6.0") health.ipv6_routes = t.active_routes;
    }
  }
  base::log::debug("MX204 health check complete", {{"router", name},
                                                     {"hostname", health.hostname},
                                                     {"reachable", health.reachable},
                                                     {"bgp_peers", health.bgp_peers},
                                                     {"ipv4_routes", health.ipv4_routes}});
  return health;
}

}  // namespace cvbgp::junos

#include "junos/bridge_domains.hpp"

#include <unordered_map>

#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {

std::vector<BridgeDomain> parse_bridge_domains(std::string_view text) {
  std::vector<BridgeDomain> out;
  std::unordered_map<std::string, std::size_t> index;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 3 || f[0] != "set" || f[1] != "bridge-domains") continue;
    auto [it, added] = index.try_emplace(std::string(f[2]), out.size());
    if (added) out.push_back({std::string(f[2]), {}, {}});
    BridgeDomain& d = out[it->second];
    if (f.size() < 5) continue;
    if (f[3] == "vlan-id")
      d.vlan_id = f[4];
    else if (f[3] == "routing-interface")
      d.routing_interface = f[4];
  }
  return out;
}

std::vector<BridgePort> parse_bridge_ports(std::string_view text) {
  std::vector<BridgePort> out;
  std::unordered_map<std::string, std::size_t> index;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 7 || f[0] != "set" || f[1] != "interfaces" || f[3] != "unit" || f[5] != "family" || f[6] != "bridge")
      continue;
    std::string unit = std::string(f[2]) + "." + std::string(f[4]);
    auto [it, added] = index.try_emplace(unit, out.size());
    if (added) out.push_back({unit, {}, {}, {}});
    BridgePort& p = out[it->second];
    if (f.size() < 9) continue;
    if (f[7] == "vlan-id-list" || f[7] == "vlan-id") {
      p.vlan_ids.emplace_back(f[8]);
      p.vlans.push_back({std::string(f[7]), std::string(f[8])});
    }
    else if (f[7] == "interface-mode")
      p.mode = f[8];
  }
  return out;
}

base::Json to_json(const BridgeDomain& d) {
  base::Json j = {{"name", d.name}, {"vlan_id", d.vlan_id}};
  if (!d.routing_interface.empty()) j["routing_interface"] = d.routing_interface;
  return j;
}

base::Json to_json(const BridgePort& p) {
  base::Json j = {{"interface", p.interface}};
  if (!p.mode.empty()) j["mode"] = p.mode;
  if (!p.vlan_ids.empty()) j["vlan_ids"] = p.vlan_ids;
  return j;
}

}  // namespace cvbgp::junos

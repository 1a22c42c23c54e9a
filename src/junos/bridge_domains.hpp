// Readers of bridge domains and bridge-family interface units from the set
// form of "bridge-domains" and "interfaces". Pure; they never fail on text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::junos {

struct BridgeDomain {
  std::string name;
  std::string vlan_id;            // as written; empty when none is configured
  std::string routing_interface;  // such as irb.100; may be empty
};

// One VLAN line of a bridge port: the statement it was written with
// ("vlan-id" or "vlan-id-list"), which a delete must name, and the value.
struct BridgeVlan {
  std::string statement;
  std::string id;
  bool operator==(const BridgeVlan&) const = default;
};

// One interface unit of the bridge family.
struct BridgePort {
  std::string interface;              // I.N
  std::string mode;                   // interface-mode as written, may be empty
  std::vector<std::string> vlan_ids;  // VLAN ids and lists in line order, duplicates kept
  std::vector<BridgeVlan> vlans;      // the same lines with their statements
};

// In the order of the first line naming each domain.
std::vector<BridgeDomain> parse_bridge_domains(std::string_view text);
// In the order of the first line naming each unit.
std::vector<BridgePort> parse_bridge_ports(std::string_view text);

base::Json to_json(const BridgeDomain& d);
base::Json to_json(const BridgePort& p);

}  // namespace cvbgp::junos

// Readers of a router's IS-IS state and loopback addressing, and the IS-IS
// NET derived from an IPv4 loopback. Pure functions: they never fail on text,
// lines of another shape are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::junos {

// One row of "show isis adjacency", copied as written.
struct ISISAdjacency {
  std::string interface;
  std::string system;
  std::string level;
  std::string state;
  std::string hold;  // empty when the row has no hold column
};

// One row of "show isis interface".
struct ISISInterface {
  std::string name;
  std::string level;
  bool point_to_point = false;
  bool passive = false;
  std::string metric;  // the last column as written
};

struct LoopbackISO {
  std::string loopback;     // IPv4 without "/32"; empty when not found
  std::string iso_address;  // empty when not found
};

std::vector<ISISAdjacency> parse_isis_adjacencies(std::string_view text);
std::vector<ISISInterface> parse_isis_interfaces(std::string_view text);
// From the set form of "interfaces lo0": the first /32 inet address and the last iso address.
LoopbackISO parse_loopback_iso(std::string_view text);

// "49.0001" and 192.0.2.1 give "49.0001.1920.0000.2001.00". The area is used
// as given; IPv4-mapped IPv6 counts as IPv4.
base::Result<std::string> isis_net(std::string_view address, std::string_view area);

base::Json to_json(const ISISAdjacency& a);
base::Json to_json(const ISISInterface& i);

}  // namespace cvbgp::junos

// Where a run installs the edge, chosen from the host's facts alone, and the
// systemd unit it writes there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "deploy/deployment.hpp"

namespace cvbgp::deploy {

struct InstallLayout {
  std::string install_dir;   // "/opt/cv-bgp" or "/opt/cv-bgp-edge"
  std::string service_name;  // "cv-bgp" or "cv-bgp-edge"
  std::int64_t bgp_port = 179;
  // The edge API port its configuration gets and the health check asks:
  // 8082 beside a running "cv-bgp", whose API holds 8081.
  int api_port = 8081;
};

// Beside a running "cv-bgp" the second name; port 1179 only when port 179
// is taken as well.
InstallLayout choose_install_layout(const HostFacts& facts);

// The API port of an edge installed in `install_dir`.
int edge_api_port_for(std::string_view install_dir);

// The 18 lines of the unit, each ended by a line feed.
std::string service_unit(std::string_view short_name, std::string_view install_dir, std::string_view service_name);

}  // namespace cvbgp::deploy

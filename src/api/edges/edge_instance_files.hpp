// The files that set up an edge instance: its configuration, its service
// unit and the install script that writes both. Every value from the edge
// record or the request stays literal data in all three.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "bgp/edge.hpp"

namespace cvbgp::api {

struct EdgeInstanceInputs {
  bgp::Edge edge;
  std::uint32_t asn = 0;
  std::string central_router_id;
  std::string central_secret;
};

struct EdgeInstanceFiles {
  std::string config;          // YAML for /opt/cv-bgp/config.yaml
  std::string service;         // the systemd unit
  std::string install_script;  // bash, run as root on the edge host
};

// Refuses an input value holding a control character or ending in a backslash
// (which would join the next line in the unit): "<field>: ...".
base::Result<EdgeInstanceFiles> edge_instance_files(const EdgeInstanceInputs& inputs);

// The address the edge peers on: peer_ip, else public_ipv4, else a visible placeholder.
std::string edge_instance_address(const bgp::Edge& edge);

}  // namespace cvbgp::api

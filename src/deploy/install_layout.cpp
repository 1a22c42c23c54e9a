/*
 * Picks the directory, service name and ports of an edge from the host's facts, and writes out the
 * systemd unit for such a choice. The API port follows from the directory alone, so code that
 * knows just the directory arrives at the same port.
 */
#include "deploy/install_layout.hpp"

#include <fmt/format.h>

namespace cvbgp::deploy {

int edge_api_port_for(std::string_view install_dir) { return install_dir == "/opt/cv-bgp-edge" ? 8082 : 8081; }

InstallLayout choose_install_layout(const HostFacts& facts) {
  InstallLayout l;
  // Only a running service moves the new edge aside; a stopped installation does not, and its
  // directory is used again.
  if (facts.existing_running) {
    l.install_dir = "/opt/cv-bgp-edge";
    l.service_name = "cv-bgp-edge";
    l.bgp_port = facts.port_179_in_use ? 1179 : 179;
  } else {
    l.install_dir = "/opt/cv-bgp";
    l.service_name = "cv-bgp";
  }
  l.api_port = edge_api_port_for(l.install_dir);
  return l;
}

std::string service_unit(std::string_view short_name, std::string_view install_dir, std::string_view service_name) {
  // The executable is called cv-bgp in both layouts. For "/opt/cv-bgp-edge" the command becomes
  // "/opt/cv-bgp-edge/cv-bgp -config /opt/cv-bgp-edge/config.yaml".
  return fmt::format(
      "[Unit]\n"
      "Description=Corvane BGP Edge RR - {0}\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "User=root\n"
      "ExecStart={1}/cv-bgp -config {1}/config.yaml\n"
      "Restart=always\n"
      "RestartSec=5\n"
      "LimitNOFILE=65535\n"
      "StandardOutput=journal\n"
      "StandardError=journal\n"
      "SyslogIdentifier={2}\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      short_name, install_dir, service_name);
}

}  // namespace cvbgp::deploy

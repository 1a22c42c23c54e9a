// The configuration file a deployed edge starts with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvbgp::api {

struct EdgeConfigInput {
  std::uint32_t local_asn = 0;  // the central's
  std::string name;
  std::string short_name;
  std::string location;
  std::string central_rr;  // the central route reflector's address
  std::string secret;      // the edge's central_secret, the central's api_secret for it
  std::string primary_ip;  // the target's: router id and cluster id
  std::int64_t bgp_port = 179;
  std::string install_dir;
  std::string channel_url;  // the release channel the edge updates from
};

// The edge's API port: 8082 beside a central on the same host
// ("/opt/cv-bgp-edge"), else 8081. The run's health check asks the same port.
int edge_api_port(std::string_view install_dir);

// The text, every value a double-quoted YAML scalar that reads back as given.
std::string edge_config_yaml(const EdgeConfigInput& in);

}  // namespace cvbgp::api

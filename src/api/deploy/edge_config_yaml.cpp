/*
 * Builds the YAML configuration of an edge line by line from an EdgeConfigInput. Text values pass
 * through yaml_quoted, while text placed in a YAML comment has its line breaks replaced instead.
 * The install directory decides the API port and the service name, and the BGP port decides the
 * metrics port.
 */
#include "api/deploy/edge_config_yaml.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_quote.hpp"

namespace cvbgp::api {
namespace {

constexpr std::string_view kBesideCentralDir = "/opt/cv-bgp-edge";

// The host of an "https://host[:port]/path" URL.
std::string edge_yaml_url_host(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  // Cut at the path first, so that a colon in the path is not taken for the port.
  url = url.substr(0, url.find('/'));
  if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

// A comment ends at the line break: the name's breaks become spaces there.
std::string edge_yaml_comment_text(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

}  // namespace

int edge_api_port(std::string_view install_dir) { return install_dir == kBesideCentralDir ? 8082 : 8081; }

std::string edge_config_yaml(const EdgeConfigInput& in) {
  using base::yaml_quoted;
  // The same exact comparison as in edge_api_port; port and service name must change together.
  const bool beside_central = in.install_dir == kBesideCentralDir;
  std::string out;
  auto line = [&](std::string text) {
    out += text;
    out += '\n';
  };
  line("# cv-bgp Edge RR config - " + edge_yaml_comment_text(in.name));
  line("# Deployed over SSH by the central daemon.");
  line("mode: edge");
  line("");
  line("server:");
  line(fmt::format("  asn: {}", in.local_asn));
  line("  router_id: " + yaml_quoted(in.primary_ip));
  line(fmt::format("  listen_port: {}", in.bgp_port));
  line("");
  line("edge:");
  line("  name: " + yaml_quoted(in.name));
  line("  short_name: " + yaml_quoted(in.short_name));
  line("  location: " + yaml_quoted(in.location));
  line("  central_rr: " + yaml_quoted(in.central_rr));
  line("  central_secret: " + yaml_quoted(in.secret));
  line("  api_listen: " + yaml_quoted(fmt::format("0.0.0.0:{}", edge_api_port(in.install_dir))));
  line("  state_path: " + yaml_quoted(in.install_dir + "/edge-state.json"));
  line("  allocations: []");
  line("  local_mx: []");
  line("");
  line("route_reflector:");
  line("  enabled: true");
  line("  cluster_id: " + yaml_quoted(in.primary_ip));
  line("");
  line("metrics:");
  line("  enabled: true");
  // Follows the BGP port, not the directory: 179 gives 9179, and any other port, such as 1179,
  // gives 9180.
  line("  listen: " + yaml_quoted(fmt::format("0.0.0.0:{}", in.bgp_port == 179 ? 9179 : 9180)));
  line("");
  line("logging:");
  line("  level: \"info\"");
  line("  format: \"console\"");
  line("");
  line("# Auto-update from the " + edge_yaml_comment_text(edge_yaml_url_host(in.channel_url)) +
       " channel (see deploy/config.yaml).");
  line("update:");
  line("  enabled: true");
  line("  channel_url: " + yaml_quoted(in.channel_url));
  // The same directory that holds the state file, so both paths move with install_dir.
  line("  binary_path: " + yaml_quoted(in.install_dir + "/cv-bgp"));
  line("  service_name: " + yaml_quoted(beside_central ? "cv-bgp-edge" : "cv-bgp"));
  line("  interval: 5m");
  return out;
}

}  // namespace cvbgp::api

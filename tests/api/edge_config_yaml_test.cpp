/*
 * Checks the YAML text generated for an edge daemon in two ways. A golden comparison pins the
 * whole text for several install layouts, so a changed space or line fails it. A second test puts
 * YAML syntax into the operator's fields and loads the result with the daemon's own loader, which
 * shows that the values survive quoting and variable expansion. Both start from one set of inputs
 * and change only the fields they are about.
 */
#include "api/deploy/edge_config_yaml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.hpp"

namespace cvbgp::api {
namespace {

// The primary address serves as both router_id and cluster_id in the expected text, and the
// comment about updates names only the host of channel_url.
EdgeConfigInput edge_yaml_input() {
  return {.local_asn = 65550,
          .name = "Amsterdam 1",
          .short_name = "AMS1",
          .location = "Amsterdam, NL",
          .central_rr = "10.0.0.1",
          .secret = "s3cr3t",
          .primary_ip = "192.0.2.7",
          .bgp_port = 179,
          .install_dir = "/opt/cv-bgp",
          .channel_url = "https://releases.example.net/cv/bgp"};
}

// The two layouts: alone on the host, and beside a central on the same host
// (BGP on 1179, the API on 8082 where the run's health check asks, metrics
// on 9180, its own folder and service). Metrics follow the BGP port.
struct EdgeYamlLayout {
  std::int64_t bgp_port;
  const char* install_dir;
  int api_port;
  int metrics_port;
  const char* service_name;
};

class EdgeConfigYAMLLayout : public ::testing::TestWithParam<EdgeYamlLayout> {};

TEST_P(EdgeConfigYAMLLayout, Golden) {
  const auto& l = GetParam();
  // Only the port and the folder are inputs; the API port, metrics port and service name must be
  // derived from them.
  auto in = edge_yaml_input();
  in.bgp_port = l.bgp_port;
  in.install_dir = l.install_dir;
  EXPECT_EQ(edge_config_yaml(in), fmt::format(R"(# cv-bgp Edge RR config - Amsterdam 1
# Deployed over SSH by the central daemon.
mode: edge

server:
  asn: 65550
  router_id: "192.0.2.7"
  listen_port: {0}

edge:
  name: "Amsterdam 1"
  short_name: "AMS1"
  location: "Amsterdam, NL"
  central_rr: "10.0.0.1"
  central_secret: "s3cr3t"
  api_listen: "0.0.0.0:{2}"
  state_path: "{1}/edge-state.json"
  allocations: []
  local_mx: []

route_reflector:
  enabled: true
  cluster_id: "192.0.2.7"

metrics:
  enabled: true
  listen: "0.0.0.0:{3}"

logging:
  level: "info"
  format: "console"

# Auto-update from the releases.example.net channel (see deploy/config.yaml).
update:
  enabled: true
  channel_url: "https://releases.example.net/cv/bgp"
  binary_path: "{1}/cv-bgp"
  service_name: "{4}"
  interval: 5m
)",
                                              l.bgp_port, l.install_dir, l.api_port, l.metrics_port, l.service_name));
  // The separate port function has to agree with the api_listen written in the file, or a caller
  // would ask the wrong port.
  EXPECT_EQ(edge_api_port(l.install_dir), l.api_port);
}

// The last row shows that the choices are independent. The trailing slash makes it another folder,
// so the API port and service name are those of an edge alone, while BGP port 1179 still gives
// metrics port 9180.
INSTANTIATE_TEST_SUITE_P(Layouts, EdgeConfigYAMLLayout,
                         ::testing::Values(EdgeYamlLayout{179, "/opt/cv-bgp", 8081, 9179, "cv-bgp"},
                                           EdgeYamlLayout{1179, "/opt/cv-bgp-edge", 8082, 9180, "cv-bgp-edge"},
                                           // Beside a central is that exact folder only.
                                           EdgeYamlLayout{1179, "/opt/cv-bgp-edge/", 8081, 9180, "cv-bgp"}));

// Operator text never changes the file's shape and loads back as given.
TEST(EdgeConfigYAML, HostileTextsLoadBackExactly) {
  auto in = edge_yaml_input();
  // Written without escaping, the line break would make "mode: central" a key of its own, and the
  // quotes would end the string early.
  in.name = "Ams \"1\"\nmode: central\n# x \\ ${X}";
  in.location = "Amsterdam\\\r\n\t'quoted' ${HOME} : - [a]";
  in.short_name = "AMS1";
  in.secret = "a\"b\\c\nd";
  const auto text = edge_config_yaml(in);

  // The comment of line 1 stays one line.
  EXPECT_EQ(text.substr(0, text.find('\n')), "# cv-bgp Edge RR config - Ams \"1\" mode: central # x \\ ${X}");

  config::Environment env;
  // Both variables resolve here, so if the loader expanded ${X} or ${HOME} in the values,
  // "expanded" would turn up in the comparisons below.
  env.lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "X" || name == "HOME") return std::string("expanded");
    return std::nullopt;
  };
  env.search_dirs = {};
  auto loaded = config::load_text(text, env);
  ASSERT_TRUE(loaded) << loaded.error().message() << "\n" << text;
  EXPECT_TRUE(loaded->is_edge());
  EXPECT_EQ(loaded->edge.name, in.name);
  EXPECT_EQ(loaded->edge.location, in.location);
  EXPECT_EQ(loaded->edge.short_name, in.short_name);
  EXPECT_EQ(loaded->edge.central_secret, in.secret);
  EXPECT_EQ(loaded->edge.central_rr, "10.0.0.1");
  EXPECT_EQ(loaded->edge.api_listen, "0.0.0.0:8081");
  EXPECT_EQ(loaded->edge.state_path, "/opt/cv-bgp/edge-state.json");
  EXPECT_EQ(loaded->server.asn, 65550u);
  EXPECT_EQ(loaded->server.router_id, "192.0.2.7");
  EXPECT_EQ(loaded->server.listen_port, 179);
  EXPECT_EQ(loaded->update.channel_url, "https://releases.example.net/cv/bgp");
  EXPECT_EQ(loaded->update.service_name, "cv-bgp");
}

}  // namespace
}  // namespace cvbgp::api

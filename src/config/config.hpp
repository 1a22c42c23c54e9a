// The configuration record: one YAML file, read once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace cvbgp::config {

using Mode = std::string;  // "edge" selects edge mode; anything else is central

struct ServerConfig {
  std::uint32_t asn = 0;
  std::string router_id;
  std::int32_t listen_port = 0;
  std::string peering_ipv4;
  std::string peering_ipv6;
};

struct IBGPNeighborConfig {
  std::string ip;
  std::string name;
  std::string description;
};

struct MX204SSHConfig {
  std::string host;
  std::int64_t port = 0;
  std::string username;
  std::string key_path;
  std::string password;
};

struct MX204SNMPConfig {
  std::string host;
  std::int64_t port = 0;
  std::string community;
};

struct EdgeModeConfig {
  std::string name;
  std::string short_name;
  std::string location;
  std::string central_rr;
  std::string central_secret;
  std::vector<IBGPNeighborConfig> local_mx;
  MX204SSHConfig mx204_ssh;
  MX204SNMPConfig mx204_snmp;
  std::string api_listen;
  std::vector<std::string> allocations;
  std::string state_path;
};

struct TavrinConfig {
  std::string endpoint;
  std::string api_key;
  base::Duration sync_interval{};
  std::string console_url;  // the web console, linked from control-plane customers; no trailing "/"
};

struct ControlPlaneConfig {
  bool enabled = false;
  std::string endpoint;
  std::string secret;
  std::vector<std::string> pops;
  base::Duration poll_interval{};
  std::string admin_key_prefix;  // marks admin keys; empty: the built-in prefix
};

struct OAuthConfig {
  std::string client_id;
  std::string client_secret;
  std::string callback_url;
  std::string auth_url;
  std::string token_url;
  std::string userinfo_url;
  std::string session_key_prefix;  // fixed part of the session-signing key; empty: the built-in text
};

struct AdminConfig {
  std::string listen;
  // Open connections one client address may hold on each HTTP listener
  // (admin, metrics, edge API); 0 in the file takes 256.
  std::int64_t max_connections_per_address = 0;
  // Names of admin keys that may change managed routers; a signed-in
  // administrator always may.
  std::vector<std::string> router_write_keys;
  // Peers whose X-Forwarded-For and X-Real-IP name the client; from any other
  // peer the connection's address counts.
  std::vector<std::string> trusted_proxies{"127.0.0.1", "::1"};
  // The control plane's wave registry, linked from the POP setup wizard; empty: no link.
  std::string wave_registry_url;
};

struct RouteReflectorConfig {
  bool enabled = false;
  std::string cluster_id;
};

struct PoliciesConfig {
  std::uint32_t default_local_pref = 0;
  std::uint32_t customer_local_pref = 0;
  std::uint32_t max_prefix_default_v4 = 0;
  std::uint32_t max_prefix_default_v6 = 0;
  std::uint32_t wave_local_pref = 0;
  std::uint32_t wave_fallback_local_pref = 0;
};

struct CommunitiesConfig {
  std::string customer_route;
  std::string internal_route;
  std::string blackhole;
  std::string no_export;
};

struct MetricsConfig {
  bool enabled = false;
  std::string listen;
};

struct LoggingConfig {
  std::string level;
  std::string format;
  std::string output;
};

struct RPKIConfig {
  bool enabled = false;
  std::string validator_url;
};

struct IRRConfig {
  bool enabled = false;
  std::string whois_server;
};

struct UpdateConfig {
  bool enabled = false;
  std::string channel_url;
  std::string binary_path;
  std::string service_name;
  base::Duration interval{};
  std::string ca_file;     // PEM of the only CAs trusted for the channel; empty: the system's
  std::string public_key;  // Ed25519 release key: PEM text, or the path of a PEM file
};

struct Config {
  Mode mode;
  ServerConfig server;
  EdgeModeConfig edge;
  TavrinConfig tavrin;
  ControlPlaneConfig control_plane;
  OAuthConfig oauth;
  AdminConfig admin;
  std::vector<IBGPNeighborConfig> ibgp_neighbors;
  RouteReflectorConfig route_reflector;
  PoliciesConfig policies;
  CommunitiesConfig communities;
  MetricsConfig metrics;
  LoggingConfig logging;
  RPKIConfig rpki;
  IRRConfig irr;
  UpdateConfig update;

  bool is_edge() const { return mode == "edge"; }
};

// What Load reads from outside the file; tests replace it.
struct Environment {
  // The value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(std::string_view)> lookup;
  // The running executable's path, empty when it can't be determined.
  std::string executable_path;
  // Folders searched for "config.yaml" when no path is given.
  std::vector<std::string> search_dirs{"/etc/cv-bgp", "."};

  static Environment process();
};

// Where an edge keeps its state when the file names no place.
inline constexpr std::string_view kDefaultEdgeStatePath = "/opt/cv-bgp/edge-state.json";

// Whether `name` names this daemon's own service: "cv-bgp", or "cv-bgp-"
// and letters, digits, "-" and "_", with or without ".service".
bool own_service_name(std::string_view name);

// The default release channel, fixed at build time.
std::string_view default_channel_url();

// Reads the file named by `path` (or config.yaml from the search folders when
// empty), applies environment overrides and references, fills defaults and
// checks the control-plane settings. Keeps no state between calls.
base::Result<Config> load(const std::string& path);
base::Result<Config> load(const std::string& path, const Environment& env);
// As load(), from the text of a config file.
base::Result<Config> load_text(std::string_view text, const Environment& env);

// A whole "${NAME}" value becomes NAME's value when that is set and not empty.
std::string resolve_env(const std::string& value, const Environment& env);

// NAME when the whole value is still a "${NAME}" reference (nothing replaced it).
std::optional<std::string> unresolved_reference(const std::string& value);

}  // namespace cvbgp::config

#include "config/config.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <type_traits>

#include <boost/asio/ip/address.hpp>
#include <yaml-cpp/yaml.h>

#include "config/decode.hpp"

namespace cvbgp::config {

namespace {

constexpr std::string_view kChannelURL = CVBGP_RELEASE_CHANNEL;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string upper_env_name(const std::string& dotted) {
  std::string out;
  for (char c : dotted) out.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// Config files are small: deeper nesting or more values come from aliases
// used over and over, or from an alias inside the node it names.
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxValues = 100000;

// Every mapping key is a plain value ("? [a, b]: x" makes a list a key), and
// the tree, each alias counted where it is used, stays within the limits.
base::Result<void> check_tree(const YAML::Node& node, int depth, std::size_t& values) {
  const auto at = [](const YAML::Node& n) {
    const auto mark = n.Mark();
    return fmt::format("yaml: line {}, column {}", mark.line + 1, mark.column + 1);
  };
  if (depth > kMaxDepth) return base::fail("{}: nested deeper than {} levels", at(node), kMaxDepth);
  if (++values > kMaxValues) return base::fail("yaml: more than {} values, aliases counted at each use", kMaxValues);
  if (node.IsMap()) {
    for (const auto& kv : node) {
      if (!kv.first.IsScalar() && !kv.first.IsNull())
        return base::fail("{}: a key must be a plain value", at(kv.first));
      if (auto r = check_tree(kv.second, depth + 1, values); !r) return r;
    }
  } else if (node.IsSequence()) {
    for (const auto& v : node)
      if (auto r = check_tree(v, depth + 1, values); !r) return r;
  }
  return {};
}

// A copy of the tree with every map key in lower case, as keys match without regard to case.
YAML::Node normalise(const YAML::Node& node) {
  if (node.IsMap()) {
    YAML::Node out(YAML::NodeType::Map);
    for (const auto& kv : node) out[lower(kv.first.as<std::string>())] = normalise(kv.second);
    return out;
  }
  if (node.IsSequence()) {
    YAML::Node out(YAML::NodeType::Sequence);
    for (const auto& v : node) out.push_back(normalise(v));
    return out;
  }
  return YAML::Clone(node);
}

bool is_scalar_list(const YAML::Node& node) {
  if (!node.IsSequence()) return false;
  for (const auto& v : node)
    if (!v.IsScalar()) return false;
  return true;
}

// Environment overrides for the keys the file contains: scalars and lists of scalars.
void apply_overrides(YAML::Node node, const std::string& prefix, const Environment& env) {
  if (!node.IsMap()) return;
  for (auto kv : node) {
    std::string key = kv.first.as<std::string>();
    std::string path = prefix.empty() ? key : prefix + "." + key;
    YAML::Node value = kv.second;
    if (value.IsMap()) {
      apply_overrides(value, path, env);
      continue;
    }
    if (!(value.IsScalar() || value.IsNull() || is_scalar_list(value))) continue;
    auto text = env.lookup(upper_env_name(path));
    if (!text || text->empty()) continue;
    if (value.IsSequence()) {
      YAML::Node list(YAML::NodeType::Sequence);
      std::string_view rest = *text;
      while (true) {
        auto comma = rest.find(',');
        list.push_back(std::string(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      node[key] = list;
    } else {
      node[key] = *text;
    }
  }
}

base::Result<void> decode_neighbor(const YAML::Node& n, const std::string& path, IBGPNeighborConfig& out) {
  Decoder d(n, path);
  d.field("ip", out.ip).field("name", out.name).field("description", out.description);
  return d.finish();
}

base::Result<void> decode_neighbors(const YAML::Node& n, const std::string& path,
                                    std::vector<IBGPNeighborConfig>& out) {
  if (!n || n.IsNull()) return {};
  if (!n.IsSequence()) return base::fail("'{}' expected a list, got {}", path, node_kind(n));
  out.clear();
  std::size_t i = 0;
  for (const auto& item : n) {
    IBGPNeighborConfig v;
    if (auto r = decode_neighbor(item, fmt::format("{}[{}]", path, i++), v); !r) return r;
    out.push_back(std::move(v));
  }
  return {};
}

base::Result<void> decode_config(const YAML::Node& root, Config& c) {
  Decoder top(root, "");
  top.field("mode", c.mode);
  if (auto r = top.finish(); !r) return r;

  auto section = [&](const char* name, auto&& fill) -> base::Result<void> {
    Decoder d(root[name], name);
    fill(d);
    return d.finish();
  };
  std::vector<base::Result<void>> results;
  results.push_back(section("server", [&](Decoder& d) {
    d.field("asn", c.server.asn)
        .field("router_id", c.server.router_id)
        .field("listen_port", c.server.listen_port)
        .field("peering_ipv4", c.server.peering_ipv4)
        .field("peering_ipv6", c.server.peering_ipv6);
  }));
  results.push_back(section("edge", [&](Decoder& d) {
    auto& e = c.edge;
    d.field("name", e.name)
        .field("short_name", e.short_name)
        .field("location", e.location)
        .field("central_rr", e.central_rr)
        .field("central_secret", e.central_secret)
        .field("api_listen", e.api_listen)
        .field("allocations", e.allocations)
        .field("state_path", e.state_path);
    d.section("mx204_ssh", [&](Decoder& s) {
      s.field("host", e.mx204_ssh.host)
          .field("port", e.mx204_ssh.port)
          .field("username", e.mx204_ssh.username)
          .field("key_path", e.mx204_ssh.key_path)
          .field("password", e.mx204_ssh.password);
    });
    d.section("mx204_snmp", [&](Decoder& s) {
      s.field("host", e.mx204_snmp.host).field("port", e.mx204_snmp.port).field("community", e.mx204_snmp.community);
    });
    d.custom("local_mx", [&](const YAML::Node& n, const std::string& p) { return decode_neighbors(n, p, e.local_mx); });
  }));
  results.push_back(section("tavrin", [&](Decoder& d) {
    d.field("endpoint", c.tavrin.endpoint).field("api_key", c.tavrin.api_key).field("sync_interval", c.tavrin.sync_interval)
        .field("console_url", c.tavrin.console_url);
  }));
  results.push_back(section("control_plane", [&](Decoder& d) {
    d.field("enabled", c.control_plane.enabled)
        .field("endpoint", c.control_plane.endpoint)
        .field("secret", c.control_plane.secret)
        .field("pops", c.control_plane.pops)
        .field("poll_interval", c.control_plane.poll_interval)
        .field("admin_key_prefix", c.control_plane.admin_key_prefix);
  }));
  results.push_back(section("oauth", [&](Decoder& d) {
    d.field("client_id", c.oauth.client_id)
        .field("client_secret", c.oauth.client_secret)
        .field("callback_url", c.oauth.callback_url)
        .field("auth_url", c.oauth.auth_url)
        .field("token_url", c.oauth.token_url)
        .field("userinfo_url", c.oauth.userinfo_url)
        .field("session_key_prefix", c.oauth.session_key_prefix);
  }));
  results.push_back(section("admin", [&](Decoder& d) {
    d.field("listen", c.admin.listen)
        .field("max_connections_per_address", c.admin.max_connections_per_address)
        .field("router_write_keys", c.admin.router_write_keys)
        .field("trusted_proxies", c.admin.trusted_proxies)
        .field("wave_registry_url", c.admin.wave_registry_url);
  }));
  results.push_back(decode_neighbors(root["ibgp_neighbors"], "ibgp_neighbors", c.ibgp_neighbors));
  results.push_back(section("route_reflector", [&](Decoder& d) {
    d.field("enabled", c.route_reflector.enabled).field("cluster_id", c.route_reflector.cluster_id);
  }));
  results.push_back(section("policies", [&](Decoder& d) {
    auto& p = c.policies;
    d.field("default_local_pref", p.default_local_pref)
        .field("customer_local_pref", p.customer_local_pref)
        .field("max_prefix_default_v4", p.max_prefix_default_v4)
        .field("max_prefix_default_v6", p.max_prefix_default_v6)
        .field("wave_local_pref", p.wave_local_pref)
        .field("wave_fallback_local_pref", p.wave_fallback_local_pref);
  }));
  results.push_back(section("communities", [&](Decoder& d) {
    d.field("customer_route", c.communities.customer_route)
        .field("internal_route", c.communities.internal_route)
        .field("blackhole", c.communities.blackhole)
        .field("no_export", c.communities.no_export);
  }));
  results.push_back(section("metrics", [&](Decoder& d) { d.field("enabled", c.metrics.enabled).field("listen", c.metrics.listen); }));
  results.push_back(section("logging", [&](Decoder& d) {
    d.field("level", c.logging.level).field("format", c.logging.format).field("output", c.logging.output);
  }));
  results.push_back(section("rpki", [&](Decoder& d) { d.field("enabled", c.rpki.enabled).field("validator_url", c.rpki.validator_url); }));
  results.push_back(section("irr", [&](Decoder& d) { d.field("enabled", c.irr.enabled).field("whois_server", c.irr.whois_server); }));
  results.push_back(section("update", [&](Decoder& d) {
    d.field("enabled", c.update.enabled)
        .field("channel_url", c.update.channel_url)
        .field("binary_path", c.update.binary_path)
        .field("service_name", c.update.service_name)
        .field("interval", c.update.interval)
        .field("ca_file", c.update.ca_file)
        .field("public_key", c.update.public_key);
  }));
  for (auto& r : results)
    if (!r) return r;
  return {};
}

base::Result<std::string> find_file(const std::string& path, const Environment& env) {
  if (!path.empty()) return path;
  for (const auto& dir : env.search_dirs) {
    auto candidate = std::filesystem::path(dir) / "config.yaml";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  std::string dirs;
  for (const auto& d : env.search_dirs) dirs += (dirs.empty() ? "" : " ") + d;
  return base::fail("config file \"config.yaml\" not found in [{}]", dirs);
}

base::Result<YAML::Node> read_yaml(const std::string& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return base::fail("read {}: is a directory", file);
  try {
    YAML::Node root = YAML::LoadFile(file);
    if (!root.IsNull() && !root.IsMap()) return base::fail("{}: the document is not a mapping", file);
    return root;
  } catch (const YAML::BadFile&) {
    return base::fail("open {}: cannot read the file", file);
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: {}", e.what());
  }
}

base::Result<YAML::Node> parse_yaml(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (!root.IsNull() && !root.IsMap()) return base::fail("the document is not a mapping");
    return root;
  } catch (const YAML::Exception& e) {
    return base::fail("yaml: {}", e.what());
  }
}

base::Result<Config> decode_document(const YAML::Node& raw, const Environment& env);

}  // namespace

Environment Environment::process() {
  Environment env;
  env.lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) env.executable_path = exe.string();
  return env;
}

std::string_view default_channel_url() { return kChannelURL; }

std::string resolve_env(const std::string& value, const Environment& env) {
  if (value.size() < 3 || !value.starts_with("${") || !value.ends_with("}")) return value;
  std::string name = value.substr(2, value.size() - 3);
  if (name.empty()) return value;
  auto v = env.lookup(name);
  if (!v || v->empty()) return value;
  return *v;
}

std::optional<std::string> unresolved_reference(const std::string& value) {
  if (value.size() < 4 || !value.starts_with("${") || !value.ends_with("}")) return std::nullopt;
  return value.substr(2, value.size() - 3);
}

base::Result<Config> load(const std::string& path) { return load(path, Environment::process()); }

base::Result<Config> load(const std::string& path, const Environment& env) {
  auto file = find_file(path, env);
  if (!file) return base::fail(file.error().wrap("reading config"));
  auto raw = read_yaml(*file);
  if (!raw) return base::fail(raw.error().wrap("reading config"));
  return decode_document(*raw, env);
}

base::Result<Config> load_text(std::string_view text, const Environment& env) {
  auto raw = parse_yaml(text);
  if (!raw) return base::fail(raw.error().wrap("reading config"));
  return decode_document(*raw, env);
}

namespace {

// An http or https address with a host, in visible ASCII: it becomes a link
// in a console page, so blanks, quotes and angle brackets are refused too.
bool config_link_address_ok(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"})
    if (url.starts_with(scheme)) rest = url.substr(scheme.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  return std::ranges::all_of(url, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && c != '"' && c != '\'' && c != '<' && c != '>' && c != '\\' && c != '`';
  });
}

base::Result<Config> decode_document(const YAML::Node& raw, const Environment& env) {
  std::size_t values = 0;
  if (auto r = check_tree(raw, 0, values); !r) return base::fail(r.error().wrap("reading config"));
  YAML::Node root;
  Config c;
  try {
    root = normalise(raw);
    if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);
    apply_overrides(root, "", env);
    if (auto r = decode_config(root, c); !r) return base::fail(r.error().wrap("parsing config"));
  } catch (const YAML::Exception& e) {
    // Whatever the tree check let through that yaml-cpp still can't convert.
    return base::fail(base::Error(fmt::format("yaml: {}", e.what())).wrap("parsing config"));
  }

  for (std::string* key : {&c.tavrin.api_key, &c.control_plane.endpoint, &c.control_plane.secret, &c.oauth.client_id,
                           &c.oauth.client_secret, &c.oauth.callback_url, &c.oauth.session_key_prefix,
                           &c.rpki.validator_url, &c.edge.central_secret})
    *key = resolve_env(*key, env);

  // Both make the session-signing key: left as written, the key would be the
  // reference text itself, which anyone can read in the shipped examples.
  for (auto [name, value] : {std::pair{"oauth.client_secret", &c.oauth.client_secret},
                             std::pair{"oauth.session_key_prefix", &c.oauth.session_key_prefix}}) {
    if (auto var = unresolved_reference(*value))
      return base::fail("{} refers to ${{{}}}, which is not set (set {} or write the value)", name, *var, *var);
  }

  using namespace std::chrono_literals;
  if (c.mode.empty()) c.mode = "central";
  if (c.server.asn == 0) c.server.asn = 65550;
  if (c.server.listen_port == 0) c.server.listen_port = 179;
  // A period that isn't positive can't drive the legacy sync.
  if (c.tavrin.sync_interval <= base::Duration::zero()) c.tavrin.sync_interval = 60s;
  while (!c.tavrin.console_url.empty() && c.tavrin.console_url.back() == '/') c.tavrin.console_url.pop_back();
  if (!c.tavrin.console_url.empty() && !config_link_address_ok(c.tavrin.console_url))
    return base::fail("tavrin.console_url must be an http or https address (got {:?})", c.tavrin.console_url);
  if (c.update.channel_url.empty()) c.update.channel_url = std::string(kChannelURL);
  while (!c.update.channel_url.empty() && c.update.channel_url.back() == '/') c.update.channel_url.pop_back();
  if (c.update.service_name.empty()) c.update.service_name = "cv-bgp";
  if (c.update.interval <= base::Duration::zero()) c.update.interval = 5min;

  if (c.mode == "edge" && !root["update"]) {
    const auto& exe = env.executable_path;
    if (exe.starts_with("/opt/cv-bgp-edge/")) {
      c.update.enabled = true;
      c.update.service_name = "cv-bgp-edge";
    } else if (exe.starts_with("/opt/cv-bgp/")) {
      c.update.enabled = true;
    }
  }

  // The restart button runs "systemctl restart" with it: another unit
  // (reboot.target) is no business of this daemon.
  if (!own_service_name(c.update.service_name))
    return base::fail("update.service_name must name this daemon's service, cv-bgp or cv-bgp-<name> with or without "
                      "\".service\" (got {:?})",
                      c.update.service_name);

  if (c.control_plane.poll_interval == base::Duration::zero()) c.control_plane.poll_interval = 60s;
  if (c.admin.max_connections_per_address < 0)
    return base::fail("admin.max_connections_per_address must not be negative");
  if (c.admin.max_connections_per_address == 0) c.admin.max_connections_per_address = 256;
  if (!c.admin.wave_registry_url.empty() && !config_link_address_ok(c.admin.wave_registry_url))
    return base::fail("admin.wave_registry_url must be an http or https address (got {:?})", c.admin.wave_registry_url);
  for (const auto& proxy : c.admin.trusted_proxies) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(proxy, ec);
    if (ec) return base::fail("admin.trusted_proxies must list IP addresses (got {:?})", proxy);
  }

  if (c.control_plane.enabled) {
    if (c.control_plane.endpoint.empty()) return base::fail("control_plane.enabled requires control_plane.endpoint");
    if (c.control_plane.secret.empty() || c.control_plane.secret.starts_with("${"))
      return base::fail("control_plane.enabled requires control_plane.secret (set BGP_CONTROL_PLANE_SECRET)");
  }

  auto& p = c.policies;
  if (p.default_local_pref == 0) p.default_local_pref = 100;
  if (p.customer_local_pref == 0) p.customer_local_pref = 150;
  if (p.max_prefix_default_v4 == 0) p.max_prefix_default_v4 = 100;
  if (p.max_prefix_default_v6 == 0) p.max_prefix_default_v6 = 50;
  if (p.wave_local_pref == 0) p.wave_local_pref = 200;
  if (p.wave_fallback_local_pref == 0) p.wave_fallback_local_pref = 80;

  if (c.mode == "edge") {
    if (c.edge.api_listen.empty()) c.edge.api_listen = "0.0.0.0:8081";
    if (c.edge.state_path.empty()) c.edge.state_path = std::string(kDefaultEdgeStatePath);
  }
  return c;
}

}  // namespace

bool own_service_name(std::string_view name) {
  if (name.ends_with(".service")) name.remove_suffix(std::string_view(".service").size());
  if (name == "cv-bgp") return true;
  constexpr std::string_view prefix = "cv-bgp-";
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > 200) return false;
  return std::ranges::all_of(name.substr(prefix.size()), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

}  // namespace cvbgp::config

// Intent -> desired configuration.
#include <algorithm>

#include <fmt/format.h>

#include "routerbgp/desired.hpp"

namespace cvbgp::routerbgp {
namespace {

using Lines = std::vector<std::string>;

// The closing catch-all term of every import policy.
constexpr int kImportRejectTerm = 999;

const std::map<std::string, Lines>& fixed_policies() {
  static const std::map<std::string, Lines> policies = {
      {"BLOCK-BOGON", {"from prefix-list BOGON-LIST", "then reject"}},
      {"EXPORT-FULL", {"term 1 from protocol bgp", "term 1 then accept"}},
      {"EXPORT-DEFAULT", {"term 1 from route-filter 0.0.0.0/0 exact", "term 1 then accept"}},
      {"EXPORT-DEFAULT-V6",
       {"term DEFAULT-ROUTE from route-filter ::/0 exact", "term DEFAULT-ROUTE then accept",
        "term REJECT-ALL then reject"}},
      {"EXPORT-PARTIAL", {"term 1 from community CUSTOMER_ROUTES", "term 1 then accept"}},
      {"ACCEPT_ALL", {"term 1 then accept"}},
  };
  return policies;
}

const Lines& bogon_list() {
  static const Lines entries = {"0.0.0.0/8",      "10.0.0.0/8",      "100.64.0.0/10",  "127.0.0.0/8",
                                "169.254.0.0/16", "172.16.0.0/12",   "192.0.0.0/24",   "192.0.2.0/24",
                                "192.168.0.0/16", "198.18.0.0/15",   "198.51.100.0/24", "203.0.113.0/24",
                                "224.0.0.0/4",    "240.0.0.0/4"};
  return entries;
}

const std::map<std::string, Lines>& group_lines() {
  static const std::map<std::string, Lines> groups = {
      {"UPSTREAM", {"type external", "import ACCEPT_ALL", "family inet unicast loops 2"}},
      {"UPSTREAM6", {"type external", "import ACCEPT_ALL", "family inet6 unicast loops 2"}},
      {"CUSTOMERS", {"description \"Downstream Customers IPv4\"", "family inet unicast"}},
      {"CUSTOMERS-6", {"description \"Downstream Customers IPv6\"", "family inet6 unicast"}},
      {"PEERS", {"description \"Settlement-Free Peers IPv4\"", "family inet unicast"}},
      {"PEERS-6", {"description \"Settlement-Free Peers IPv6\"", "family inet6 unicast"}},
  };
  return groups;
}

std::string quote_description(const std::string& d) {
  if (d.find_first_of(" \"'") == std::string::npos) return d;
  return "\"" + d + "\"";
}

std::string prepend_text(std::uint32_t asn, int count) {
  if (count <= 1) return fmt::format("{}", asn);
  std::string out = "\"";
  for (int i = 0; i < count; ++i) out += fmt::format("{}{}", i == 0 ? "" : " ", asn);
  return out + "\"";
}

std::string community_term(const std::string& c) {
  if (c == "INTERNAL_ROUTES") return "INTERNAL";
  if (c == "CUSTOMER_ROUTES") return "CUSTOMERS";
  return "C-" + c;
}

Lines export_policy(const std::string& list, const Lines& communities, const std::vector<PrependRule>& prepends,
                    std::uint32_t asn) {
  Lines lines = {"term ALLOW_CV from prefix-list " + list, "term ALLOW_CV then accept"};
  for (const auto& rule : prepends) {
    lines.push_back(fmt::format("term PREPEND_{} from as-path {}", rule.name, rule.name));
    lines.push_back(fmt::format("term PREPEND_{} then as-path-prepend {}", rule.name, prepend_text(asn, rule.count)));
  }
  for (const auto& c : communities) {
    const std::string term = community_term(c);
    lines.push_back(fmt::format("term {} from community {}", term, c));
    lines.push_back(fmt::format("term {} then accept", term));
  }
  lines.push_back("term REJECT_ALL then reject");
  return lines;
}

void add_upstream(Desired& d, const Upstream& u, std::uint32_t asn) {
  const Lines communities =
      u.export_communities.empty() ? Lines{"CUSTOMER_ROUTES", "INTERNAL_ROUTES"} : u.export_communities;
  auto family = [&](const std::string& neighbor, const std::string& external, const std::string& name,
                    const std::string& list) {
    if (neighbor.empty()) return;
    if (!external.empty()) {
      d.external_policies.insert(external);
    } else {
      d.policies[name] = export_policy(list, communities, u.prepends, asn);
    }
  };
  family(u.neighbor_v4, u.external_policy_v4, u.policy_name + "-EXPORT",
         u.export_prefix_list_v4.empty() ? "CORV" : u.export_prefix_list_v4);
  family(u.neighbor_v6, u.external_policy_v6, u.policy_name + "-EXPORT-6",
         u.export_prefix_list_v6.empty() ? "CORV6" : u.export_prefix_list_v6);
  for (const auto& rule : u.prepends) d.as_paths[rule.name] = rule.regex;

  const std::string description = u.description.empty() ? u.name : u.description;
  auto neighbor = [&](const char* group, const std::string& address, const std::string& exp,
                      const std::string& key, bool enabled) {
    LiveNeighbor n{.group = group, .ip = address, .peer_as = u.peer_asn, .description = description};
    n.exports = {exp};
    n.auth_key = key;
    n.deactivated = !enabled;
    // An empty description would be a command without its value, which the
    // router refuses and which would never read back equal.
    if (!description.empty()) n.lines.push_back("description " + quote_description(description));
    n.lines.push_back("export " + exp);
    n.lines.push_back("remove-private");
    if (!key.empty()) n.lines.push_back("authentication-key \"" + key + "\"");
    n.lines.push_back(fmt::format("peer-as {}", u.peer_asn));
    d.neighbors[n.key()] = std::move(n);
  };
  if (!u.neighbor_v4.empty()) neighbor("UPSTREAM", u.neighbor_v4, u.export_policy_v4(), u.md5_v4, u.enabled_v4);
  if (!u.neighbor_v6.empty()) neighbor("UPSTREAM6", u.neighbor_v6, u.export_policy_v6(), u.md5_v6, u.enabled_v6);
}

// Numbered terms from 1, skipping the closing term's number, so that a long
// import list never merges an accept term into the final reject.
Lines import_policy(const std::vector<ImportPrefix>& imports, bool is_peer) {
  const char* community = is_peer ? "PEER_ROUTES" : "CUSTOMER_ROUTES";
  Lines lines;
  lines.reserve(imports.size() * 3 + 1);
  int term = 0;
  for (const auto& i : imports) {
    if (++term == kImportRejectTerm) ++term;
    const int len = prefix_len(i.prefix);
    const int longest = std::max(len, default_le(i.prefix, i.max_len));
    lines.push_back(fmt::format("term {} from route-filter {} prefix-length-range /{}-/{}", term, i.prefix, len, longest));
    lines.push_back(fmt::format("term {} then community add {}", term, community));
    lines.push_back(fmt::format("term {} then accept", term));
  }
  lines.push_back(fmt::format("term {} then reject", kImportRejectTerm));
  return lines;
}

Lines unique_prefixes(const std::vector<ImportPrefix>& imports) {
  Lines out;
  std::set<std::string> seen;
  for (const auto& i : imports) {
    if (seen.insert(i.prefix).second) out.push_back(i.prefix);
  }
  return out;
}

std::string peer_export(const std::string& mode, bool v6) {
  if (mode == "peer") return v6 ? "PEER-EXPORT-6" : "PEER-EXPORT";
  if (mode == "default") return v6 ? "EXPORT-DEFAULT-V6" : "EXPORT-DEFAULT";
  if (mode == "partial") return "EXPORT-PARTIAL";
  return "EXPORT-FULL";
}

void add_peer(Desired& d, const Peer& p) {
  if (!p.neighbors_v4.empty() || !p.import_v4.empty()) {
    d.policies[p.import_policy_name()] = import_policy(p.import_v4, p.is_peer());
    d.prefix_lists[p.prefix_list_name()] = unique_prefixes(p.import_v4);
  }
  if (!p.neighbors_v6.empty() || !p.import_v6.empty()) {
    d.policies[p.import_policy_name6()] = import_policy(p.import_v6, p.is_peer());
    d.prefix_lists[p.prefix_list_name6()] = unique_prefixes(p.import_v6);
  }
  const std::string description = p.effective_description();
  const std::string mode = p.effective_export_mode();
  auto neighbor = [&](const std::string& group, const std::string& address, const std::string& import, bool v6) {
    const std::string exp = peer_export(mode, v6);
    LiveNeighbor n{.group = group, .ip = address, .peer_as = p.asn, .description = description};
    n.imports = {"BLOCK-BOGON", import};
    n.exports = {exp};
    n.auth_key = p.md5;
    n.deactivated = !p.enabled;
    if (!description.empty()) n.lines.push_back("description " + quote_description(description));
    n.lines.push_back("import BLOCK-BOGON");
    n.lines.push_back("import " + import);
    if (!p.md5.empty()) n.lines.push_back("authentication-key \"" + p.md5 + "\"");
    n.lines.push_back("export " + exp);
    n.lines.push_back(fmt::format("peer-as {}", p.asn));
    d.neighbors[n.key()] = std::move(n);
  };
  for (const auto& a : p.neighbors_v4) neighbor(p.group(), a, p.import_policy_name(), false);
  for (const auto& a : p.neighbors_v6) neighbor(p.group6(), a, p.import_policy_name6(), true);
}

bool exports_peer_policy(const std::vector<Peer>& peers, bool v6) {
  return std::any_of(peers.begin(), peers.end(), [&](const Peer& p) {
    return !(v6 ? p.neighbors_v6 : p.neighbors_v4).empty() && p.effective_export_mode() == "peer";
  });
}

}  // namespace

int prefix_len(std::string_view prefix) {
  auto slash = prefix.rfind('/');
  if (slash == std::string_view::npos) return 0;
  int n = 0;
  for (std::size_t i = slash + 1; i < prefix.size() && prefix[i] >= '0' && prefix[i] <= '9'; ++i) {
    n = n * 10 + (prefix[i] - '0');
    if (n > 1000) break;  // no family has longer prefixes; keeps the number bounded
  }
  return n;
}

int default_le(std::string_view prefix, int max_len) {
  if (max_len > 0) return max_len;
  return prefix.find(':') != std::string_view::npos ? 48 : 24;
}

Desired generate(const Intent& intent) {
  Desired d;
  d.retired = intent.retired;
  for (auto& p : intent.originated_prefixes()) d.static_discards.insert(std::move(p));
  for (const auto& list : intent.prefix_lists) d.prefix_lists[list.name] = list.prefixes;

  const std::uint32_t asn = intent.asn();
  d.ensure_communities = {
      {"CUSTOMER_ROUTES", {fmt::format("target:{}L:100", asn)}},
      {"PEER_ROUTES", {fmt::format("target:{}L:200", asn)}},
      {"INTERNAL_ROUTES", {fmt::format("target:{}L:300", asn)}},
  };
  d.ensure_policies = fixed_policies();
  d.ensure_prefix_lists = {{"BOGON-LIST", bogon_list()}};
  d.ensure_group_lines = group_lines();

  for (const auto& u : intent.upstreams) add_upstream(d, u, asn);
  for (const auto& p : intent.peers) add_peer(d, p);

  if (exports_peer_policy(intent.peers, false)) {
    d.policies["PEER-EXPORT"] = {"term CORV from prefix-list CORV", "term CORV then accept",
                                 "term CUSTOMERS from community CUSTOMER_ROUTES", "term CUSTOMERS then accept",
                                 "term REJECT_ALL then reject"};
  }
  if (exports_peer_policy(intent.peers, true)) {
    d.policies["PEER-EXPORT-6"] = {"term CORV6 from prefix-list CORV6", "term CORV6 then accept",
                                   "term CUSTOMERS from community CUSTOMER_ROUTES", "term CUSTOMERS then accept",
                                   "term REJECT_ALL then reject"};
  }
  return d;
}

}  // namespace cvbgp::routerbgp

#include "junos/bgp_summary.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kStates = {{
    {"idle", "Idle"},
    {"active", "Active"},
    {"connect", "Connect"},
    {"opensent", "OpenSent"},
    {"openconfirm", "OpenConfirm"},
    {"establ", "Established"},
    {"established", "Established"},
}};

std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto end = s.find(sep);
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return out;
}

// "inet.0: 10/12/11/0" under a neighbour adds its received and accepted counts.
void add_table_counts(BGPNeighbor& n, std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  auto table = trim(line.substr(0, colon));
  auto counts = split_at(trim(line.substr(colon + 1)), '/');
  if (counts.size() < 3 || (table != "inet.0" && table != "inet6.0")) return;
  n.received_pfx += leading_number(counts[1]);
  n.accepted_pfx += leading_number(counts[2]);
}

BGPNeighbor neighbor_row(const std::vector<std::string_view>& f) {
  BGPNeighbor n{.peer_address = std::string(f[0]), .peer_asn = leading_u32(f[1])};
  auto last = f.back();
  auto key = base::to_lower(last);
  if (auto it = std::ranges::find(kStates, key, &std::pair<std::string_view, std::string_view>::first);
      it != kStates.end()) {
    n.state = it->second;
  } else if (last.find('/') != std::string_view::npos) {
    // The one-line form of an established session: active/received/accepted/damped.
    n.state = "Established";
    if (auto counts = split_at(last, '/'); counts.size() >= 3) {
      n.accepted_pfx = leading_number(counts[0]);
      n.received_pfx = leading_number(counts[1]);
    }
  } else {
    n.state = last;
  }
  if (f.size() > 7) n.uptime = f[f.size() - 2];
  return n;
}

}  // namespace

void to_json(base::Json& j, const BGPNeighbor& n) {
  j = base::Json::object();
  j["peer_address"] = n.peer_address;
  j["peer_asn"] = n.peer_asn;
  j["state"] = n.state;
  if (!n.description.empty()) j["description"] = n.description;
  if (!n.group.empty()) j["group"] = n.group;
  j["type"] = n.type;
  j["received_prefixes"] = n.received_pfx;
  j["accepted_prefixes"] = n.accepted_pfx;
  j["advertised_prefixes"] = n.advertised_pfx;
  if (!n.uptime.empty()) j["uptime"] = n.uptime;
  if (!n.last_error.empty()) j["last_error"] = n.last_error;
}

std::vector<BGPNeighbor> parse_bgp_summary(std::string_view text) {
  std::vector<BGPNeighbor> out;
  std::optional<BGPNeighbor> current;
  bool in_table = false;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (!in_table) {
      in_table = line.starts_with("Peer") && line.find("AS") != std::string_view::npos;
      continue;
    }
    if (line.empty()) continue;
    if (raw.starts_with(' ') && current && line.find('/') != std::string_view::npos) {
      add_table_counts(*current, line);
      continue;
    }
    auto f = split_fields(line);
    if (f.size() < 5 || f[0].find_first_of(".:") == std::string_view::npos) continue;
    if (current) out.push_back(std::move(*current));
    current = neighbor_row(f);
  }
  if (current) out.push_back(std::move(*current));
  return out;
}

base::Result<std::vector<BGPNeighbor>> get_bgp_summary(CommandRunner& router) {
  return read_parsed(router, "show bgp summary", parse_bgp_summary);
}

}  // namespace cvbgp::junos

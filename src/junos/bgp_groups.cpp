#include "junos/bgp_groups.hpp"

#include <algorithm>

#include "junos/text_fields.hpp"

namespace cvbgp::junos {

void to_json(base::Json& j, const BGPGroupConfig& g) {
  j = base::Json::object();
  j["name"] = g.name;
  j["type"] = g.type;
  if (!g.peer_as.empty()) j["peer_as"] = g.peer_as;
  if (!g.local_as.empty()) j["local_as"] = g.local_as;
  j["neighbors"] = g.neighbors;
  if (!g.import_policy.empty()) j["import_policy"] = g.import_policy;
  if (!g.export_policy.empty()) j["export_policy"] = g.export_policy;
}

std::vector<BGPGroupConfig> parse_bgp_groups(std::string_view text) {
  std::vector<BGPGroupConfig> groups;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (!line.starts_with("set")) continue;
    auto f = split_fields(line);
    if (f.size() < 6 || f[3] != "group") continue;
    auto it = std::ranges::find(groups, f[4], &BGPGroupConfig::name);
    if (it == groups.end()) {
      groups.push_back({.name = std::string(f[4])});
      it = groups.end() - 1;
    }
    if (f.size() < 7) continue;
    auto keyword = f[5];
    std::string value(f[6]);
    if (keyword == "type") {
      it->type = value;
    } else if (keyword == "peer-as") {
      it->peer_as = value;
    } else if (keyword == "local-as") {
      it->local_as = value;
    } else if (keyword == "import") {
      it->import_policy.push_back(value);
    } else if (keyword == "export") {
      it->export_policy.push_back(value);
    } else if (keyword == "neighbor" && std::ranges::find(it->neighbors, value) == it->neighbors.end()) {
      it->neighbors.push_back(value);
    }
  }
  return groups;
}

base::Result<std::vector<BGPGroupConfig>> get_bgp_groups(CommandRunner& router) {
  return read_parsed(router, "show configuration protocols bgp | display set", parse_bgp_groups);
}

}  // namespace cvbgp::junos

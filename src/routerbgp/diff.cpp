// Live configuration vs desired configuration.
#include <algorithm>

#include "routerbgp/differences.hpp"

namespace cvbgp::routerbgp {
namespace {

using Lines = std::vector<std::string>;

void append_unique(Lines& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename Map>
bool has(const Map& m, const std::string& key) {
  return m.find(key) != m.end();
}

// Steps for managed and ensured objects of one kind (lists or policies).
void diff_managed(const std::map<std::string, Lines>& live, const std::map<std::string, Lines>& desired,
                  const std::map<std::string, Lines>& ensured, Lines& add, Lines& modify) {
  for (const auto& [name, want] : desired) {
    auto it = live.find(name);
    if (it == live.end()) {
      add.push_back(name);
    } else if (it->second != want) {
      modify.push_back(name);
    }
  }
  for (const auto& [name, lines] : ensured) {
    if (!has(live, name) && !has(desired, name)) add.push_back(name);
  }
}

void diff_neighbors(const LiveConfig& live, const Desired& d, Differences& out) {
  for (const auto& [key, want] : d.neighbors) {
    auto it = live.neighbors.find(key);
    if (it == live.neighbors.end()) {
      out.add_neighbors[key] = want;
      continue;
    }
    const LiveNeighbor& have = it->second;
    if (!neighbor_equal(have, want)) {
      out.modify_neighbors[key] = want;
    } else if (!have.auth_key.empty() && !want.auth_key.empty() && have.auth_key != want.auth_key) {
      out.warnings.push_back("neighbor " + have.group + " " + have.ip +
                             ": MD5 key present on both sides but not comparable (router stores it encrypted); "
                             "re-sync the key manually if it was changed");
    }
  }
  for (const auto& [key, have] : live.neighbors) {
    if (!has(d.neighbors, key) && is_managed_group(have.group)) out.remove_neighbors[have.group].push_back(have.ip);
  }
}

void diff_retired(const LiveConfig& live, const Desired& d, Differences& out) {
  const RetiredSet& r = *d.retired;
  for (const auto& [group, addresses] : r.neighbors) {
    for (const auto& a : addresses) {
      const std::string key = group + "|" + a;
      if (!has(d.neighbors, key) && has(live.neighbors, key)) append_unique(out.remove_neighbors[group], a);
    }
  }
  for (const auto& name : r.policies) {
    if (!has(d.policies, name) && has(live.policies, name) && !d.external_policies.contains(name))
      append_unique(out.remove_policies, name);
  }
  for (const auto& name : r.prefix_lists) {
    if (name == "CORV" || name == "CORV6" || name == "BOGON-LIST") continue;
    if (!has(d.prefix_lists, name) && has(live.prefix_lists, name)) append_unique(out.remove_prefix_lists, name);
  }
  for (const auto& name : r.as_paths) {
    if (!has(d.as_paths, name) && has(live.as_paths, name)) append_unique(out.remove_as_paths, name);
  }
  for (const auto& prefix : r.discards) {
    if (!d.static_discards.contains(prefix) && live.static_discards.contains(prefix))
      append_unique(out.remove_static_discards, prefix);
  }
}

bool group_in_use(const Differences& out, const std::string& group) {
  auto in = [&](const std::map<std::string, LiveNeighbor>& m) {
    return std::any_of(m.begin(), m.end(), [&](const auto& entry) { return entry.second.group == group; });
  };
  return in(out.add_neighbors) || in(out.modify_neighbors);
}

Lines without_keys(const Lines& lines) {
  Lines out;
  for (const auto& l : lines) {
    if (!l.starts_with("authentication-key ")) out.push_back(l);
  }
  return out;
}

}  // namespace

bool is_managed_policy(std::string_view name) {
  static constexpr std::string_view fixed[] = {"ACCEPT_ALL",    "BLOCK-BOGON",    "EXPORT-FULL",    "PEER-EXPORT",
                                               "PEER-EXPORT-6", "EXPORT-DEFAULT", "EXPORT-PARTIAL", "EXPORT-DEFAULT-V6"};
  if (std::find(std::begin(fixed), std::end(fixed), name) != std::end(fixed)) return false;
  return name.starts_with("AS-") && (name.ends_with("-IMPORT") || name.ends_with("-IMPORT-6"));
}

bool slices_equal_unordered(const Lines& a, const Lines& b) {
  if (a.size() != b.size()) return false;
  Lines x = a, y = b;
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

bool neighbor_equal(const LiveNeighbor& live, const LiveNeighbor& desired) {
  if (live.group != desired.group || live.ip != desired.ip) return false;
  if (live.deactivated != desired.deactivated) return false;
  if (live.auth_key.empty() != desired.auth_key.empty()) return false;
  return slices_equal_unordered(without_keys(live.lines), without_keys(desired.lines));
}

Differences diff(const LiveConfig& live, std::shared_ptr<const Desired> desired) {
  Differences out;
  out.desired = desired ? std::move(desired) : std::make_shared<const Desired>();
  const Desired& d = *out.desired;

  diff_managed(live.prefix_lists, d.prefix_lists, d.ensure_prefix_lists, out.add_prefix_lists,
               out.modify_prefix_lists);
  for (const auto& [name, entries] : live.prefix_lists) {
    if (!has(d.prefix_lists, name) && name.starts_with("AS-")) out.remove_prefix_lists.push_back(name);
  }

  diff_managed(live.policies, d.policies, d.ensure_policies, out.add_policies, out.modify_policies);
  for (const auto& [name, lines] : live.policies) {
    if (!has(d.policies, name) && !d.external_policies.contains(name) && is_managed_policy(name))
      out.remove_policies.push_back(name);
  }

  for (const auto& [name, expr] : d.as_paths) {
    auto it = live.as_paths.find(name);
    if (it == live.as_paths.end()) {
      out.add_as_paths.push_back(name);
    } else if (it->second != expr) {
      out.modify_as_paths.push_back(name);
    }
  }
  for (const auto& [name, expr] : live.as_paths) {
    if (!has(d.as_paths, name) && all_digits(name)) out.remove_as_paths.push_back(name);
  }

  for (const auto& [name, members] : d.ensure_communities) {
    if (!has(live.communities, name)) out.add_communities.push_back(name);
  }

  diff_neighbors(live, d, out);

  for (const auto& prefix : d.static_discards) {
    if (!live.static_discards.contains(prefix)) out.add_static_discards.push_back(prefix);
  }

  if (d.retired) diff_retired(live, d, out);

  for (std::string_view g : kManagedGroups) {
    const std::string group(g);
    auto it = d.ensure_group_lines.find(group);
    if (it == d.ensure_group_lines.end() || it->second.empty()) continue;
    if (live.shows_group(group)) continue;
    if (group_in_use(out, group)) out.group_lines_to_add[group] = it->second;
  }

  for (Lines* list : {&out.add_prefix_lists, &out.add_policies, &out.add_as_paths, &out.add_communities,
                      &out.modify_prefix_lists, &out.modify_policies, &out.modify_as_paths, &out.remove_prefix_lists,
                      &out.remove_policies, &out.remove_as_paths, &out.add_static_discards,
                      &out.remove_static_discards}) {
    std::sort(list->begin(), list->end());
  }
  for (auto& [group, addresses] : out.remove_neighbors) std::sort(addresses.begin(), addresses.end());
  return out;
}

bool Differences::empty() const {
  for (const Lines* list : {&add_prefix_lists, &add_policies, &add_as_paths, &add_communities, &modify_prefix_lists,
                            &modify_policies, &modify_as_paths, &remove_prefix_lists, &remove_policies,
                            &remove_as_paths, &add_static_discards, &remove_static_discards}) {
    if (!list->empty()) return false;
  }
  return remove_neighbors.empty() && add_neighbors.empty() && modify_neighbors.empty() && group_lines_to_add.empty();
}

namespace {

const std::string kNoText;
const Lines kNoLines;

template <typename Map>
const typename Map::mapped_type* find_in(const Map& m, const std::string& name) {
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

const std::string& Differences::as_path_for(const std::string& name) const {
  const std::string* found = desired ? find_in(desired->as_paths, name) : nullptr;
  return found ? *found : kNoText;
}

const Lines& Differences::prefix_list_for(const std::string& name) const {
  if (!desired) return kNoLines;
  const Lines* found = find_in(desired->prefix_lists, name);
  if (!found) found = find_in(desired->ensure_prefix_lists, name);
  return found ? *found : kNoLines;
}

const Lines& Differences::policy_for(const std::string& name) const {
  if (!desired) return kNoLines;
  const Lines* found = find_in(desired->policies, name);
  if (!found) found = find_in(desired->ensure_policies, name);
  return found ? *found : kNoLines;
}

const Lines& Differences::community_for(const std::string& name) const {
  const Lines* found = desired ? find_in(desired->ensure_communities, name) : nullptr;
  return found ? *found : kNoLines;
}

}  // namespace cvbgp::routerbgp

// What must change on a router to reach its intent, object by object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "routerbgp/desired.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::routerbgp {

struct Differences {
  std::vector<std::string> add_prefix_lists;
  std::vector<std::string> add_policies;
  std::vector<std::string> add_as_paths;
  std::vector<std::string> add_communities;
  std::vector<std::string> modify_prefix_lists;
  std::vector<std::string> modify_policies;
  std::vector<std::string> modify_as_paths;
  std::vector<std::string> remove_prefix_lists;
  std::vector<std::string> remove_policies;
  std::vector<std::string> remove_as_paths;
  std::map<std::string, std::vector<std::string>> remove_neighbors;  // group -> addresses
  std::vector<std::string> add_static_discards;
  std::vector<std::string> remove_static_discards;
  std::map<std::string, LiveNeighbor> add_neighbors;     // desired records
  std::map<std::string, LiveNeighbor> modify_neighbors;  // desired records
  std::map<std::string, std::vector<std::string>> group_lines_to_add;
  std::vector<std::string> warnings;
  // The configuration the record was computed against; the command lookups read it.
  std::shared_ptr<const Desired> desired;

  // Nothing to do; warnings do not count.
  bool empty() const;

  // Lookups in the desired configuration; empty without it or without the name.
  const std::string& as_path_for(const std::string& name) const;
  const std::vector<std::string>& prefix_list_for(const std::string& name) const;
  const std::vector<std::string>& policy_for(const std::string& name) const;
  const std::vector<std::string>& community_for(const std::string& name) const;
};

// Pure; changes neither input.
Differences diff(const LiveConfig& live, std::shared_ptr<const Desired> desired);

// A per-AS import policy the differ may delete.
bool is_managed_policy(std::string_view name);
// The router's and the desired record need no change (keys are not comparable).
bool neighbor_equal(const LiveNeighbor& live, const LiveNeighbor& desired);
// Same texts, same counts, any order.
bool slices_equal_unordered(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace cvbgp::routerbgp

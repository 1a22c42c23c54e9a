// A defined set checked and compiled for matching. Sets are compiled once
// when defined; snapshots share them.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "speaker/codec/communities.hpp"
#include "speaker/policy/as_path_pattern.hpp"
#include "speaker/policy/prefix_table.hpp"
#include "speaker/policy_types.hpp"

namespace cvbgp::speaker::policy {

// Sorted, without duplicates.
template <typename T>
struct ValueSet {
  std::vector<T> values;
  bool contains(const T& value) const { return std::binary_search(values.begin(), values.end(), value); }
  // Any of `route` is in the set.
  bool any_of(std::span<const T> route) const {
    for (const auto& v : route)
      if (contains(v)) return true;
    return false;
  }
};

using CompiledSet = std::variant<PrefixTable, ValueSet<Community>, ValueSet<LargeCommunity>, std::vector<AsPathPattern>>;

// "prefix set", "neighbor set", "community set", "large community set",
// "as-path set".
std::string_view set_kind_name(DefinedSetType type);

// The set as listed: prefixes with their host bits cleared. Errors name the
// set: `prefix set customer-x: invalid prefix "10.0.0.0/33": ...`.
struct CheckedSet {
  DefinedSet definition;
  std::shared_ptr<const CompiledSet> compiled;
};
base::Result<CheckedSet> compile_set(const DefinedSet& set);

// "65000:1" or a well-known name; "65000:1:2".
base::Result<Community> parse_community_text(std::string_view text);
base::Result<LargeCommunity> parse_large_community_text(std::string_view text);

}  // namespace cvbgp::speaker::policy

// An operator routing rule: direction, priority, conditions on a route and
// actions taken on it. The same JSON keys serve API bodies, answers and (via
// the stored form) the central state file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::policy {

// Texts, kept as given: a rule whose direction or types the compiler can't
// use is still stored unchanged.
using PolicyDirection = std::string;
using ConditionType = std::string;
using ActionType = std::string;

inline constexpr const char* kDirectionImport = "import";  // routes the central speaker receives
inline constexpr const char* kDirectionExport = "export";  // routes it sends

inline constexpr const char* kConditionEdge = "edge";
inline constexpr const char* kConditionPeerType = "peer_type";
inline constexpr const char* kConditionNeighborASN = "neighbor_asn";
inline constexpr const char* kConditionOriginASN = "origin_asn";
inline constexpr const char* kConditionHasCommunity = "has_community";
inline constexpr const char* kConditionNoCommunity = "no_community";
inline constexpr const char* kConditionPrefixMatch = "prefix_match";

inline constexpr const char* kActionAccept = "accept";
inline constexpr const char* kActionReject = "reject";
inline constexpr const char* kActionSetLocalPref = "set_local_pref";
inline constexpr const char* kActionSetMED = "set_med";
inline constexpr const char* kActionAddCommunity = "add_community";
inline constexpr const char* kActionDelCommunity = "del_community";
inline constexpr const char* kActionPrepend1x = "prepend_1x";
inline constexpr const char* kActionPrepend2x = "prepend_2x";
inline constexpr const char* kActionPrepend3x = "prepend_3x";
inline constexpr const char* kActionSetNextHop = "set_next_hop";
inline constexpr const char* kActionBlackhole = "blackhole";

struct Condition {
  ConditionType type;
  std::string value;

  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Action {
  ActionType type;
  std::string value;  // empty for the types that take none

  friend bool operator==(const Action&, const Action&) = default;
};

struct PolicyRule {
  std::string id;
  std::string name;
  std::string description;
  PolicyDirection direction;
  std::int64_t priority = 0;  // lower first within a direction
  bool is_enabled = false;
  bool match_all = false;  // kept and shown; compilation doesn't depend on it
  std::vector<Condition> conditions;
  std::vector<Action> actions;  // applied in list order
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

void to_json(base::Json& j, const Condition& c);
void to_json(base::Json& j, const Action& a);
void to_json(base::Json& j, const PolicyRule& r);
base::Result<void> decode_json(const base::Json& j, Condition& out);
base::Result<void> decode_json(const base::Json& j, Action& out);
base::Result<void> decode_json(const base::Json& j, PolicyRule& out);

}  // namespace cvbgp::policy

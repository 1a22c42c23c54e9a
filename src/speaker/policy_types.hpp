// Routing policy as callers define it: defined sets, statements, policies
// and their assignments.
//
// Import: the per-neighbour import assignment, then the global import
// assignment; a route must be accepted by both, modifications accumulate.
// Rejected paths stay in the Adj-RIB-In, marked filtered. Export, per
// destination peer: that neighbour's export assignment, if any, then the
// global export assignment, likewise. No assignment means accept.
// Within an assignment the policies run in list order and the statements of
// a policy in order; a matching statement applies its modifications, and one
// with a route action ends the assignment with that verdict. When nothing
// decided, the assignment's default action applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cvbgp::speaker {

enum class DefinedSetType : std::uint8_t { prefix, neighbor, community, large_community, as_path };

// A CIDR prefix with an optional mask-length range: no range = exactly the
// entry's length; only `max_length` = from the entry's length up to it.
struct PrefixSetEntry {
  std::string prefix;
  std::uint8_t min_length = 0;  // 0 = unset
  std::uint8_t max_length = 0;  // 0 = unset
  friend bool operator==(const PrefixSetEntry&, const PrefixSetEntry&) = default;
};

// Prefix sets use `prefixes`; the others `entries`: neighbour prefixes,
// communities "a:b", large communities "a:b:c", AS-path patterns "_65001$".
struct DefinedSet {
  DefinedSetType type = DefinedSetType::prefix;
  std::string name;
  std::vector<PrefixSetEntry> prefixes;
  std::vector<std::string> entries;
  friend bool operator==(const DefinedSet&, const DefinedSet&) = default;
};

enum class MatchType : std::uint8_t { any, invert };

struct SetMatch {
  std::string name;
  MatchType type = MatchType::any;
  friend bool operator==(const SetMatch&, const SetMatch&) = default;
};

// Every filled slot must hold; none filled matches every route.
struct Conditions {
  std::optional<SetMatch> neighbor_set;  // import: the source; export: the destination
  std::optional<SetMatch> prefix_set;
  std::optional<SetMatch> as_path_set;
  std::optional<SetMatch> community_set;
  std::optional<SetMatch> large_community_set;
  friend bool operator==(const Conditions&, const Conditions&) = default;
};

enum class RouteAction : std::uint8_t { none, accept, reject };

struct AsPathPrepend {
  std::uint32_t asn = 0;
  std::uint8_t repeat = 1;  // 1..3
  friend bool operator==(const AsPathPrepend&, const AsPathPrepend&) = default;
};

// Removals apply before additions.
struct CommunityActions {
  std::vector<std::string> add;
  std::vector<std::string> remove;
  friend bool operator==(const CommunityActions&, const CommunityActions&) = default;
};

struct Actions {
  RouteAction route_action = RouteAction::none;
  std::optional<std::uint32_t> local_pref;
  std::optional<std::uint32_t> med;
  std::optional<AsPathPrepend> as_path_prepend;
  std::optional<std::string> next_hop;  // an address, or "self" (the session's local address)
  CommunityActions communities;
  CommunityActions large_communities;
  friend bool operator==(const Actions&, const Actions&) = default;
};

struct Statement {
  std::string name;  // unique across the speaker
  Conditions conditions;
  Actions actions;
  friend bool operator==(const Statement&, const Statement&) = default;
};

struct Policy {
  std::string name;
  std::vector<Statement> statements;
  friend bool operator==(const Policy&, const Policy&) = default;
};

enum class PolicyDirection : std::uint8_t { import_, export_ };
enum class DefaultAction : std::uint8_t { accept, reject };

// The global table, or one neighbour's.
struct PolicyScope {
  std::string neighbor;  // empty = global
  bool is_global() const { return neighbor.empty(); }
  friend bool operator==(const PolicyScope&, const PolicyScope&) = default;
};

struct PolicyAssignment {
  PolicyScope scope;
  PolicyDirection direction = PolicyDirection::import_;
  std::vector<std::string> policies;
  DefaultAction default_action = DefaultAction::accept;
  friend bool operator==(const PolicyAssignment&, const PolicyAssignment&) = default;
};

// append: names not yet assigned go at the end (one already there keeps its
// place); first: the names go to the front in the given order; replace: the
// list becomes exactly the names. Each sets the default action.
enum class AssignmentMode : std::uint8_t { append, first, replace };

}  // namespace cvbgp::speaker

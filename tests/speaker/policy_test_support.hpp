// Builders shared by the policy engine's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "speaker/codec/attributes.hpp"
#include "speaker/codec/prefix_key.hpp"
#include "speaker/path.hpp"
#include "speaker/policy/engine.hpp"
#include "speaker/route_policy.hpp"

namespace cvbgp::speaker::policy {

// The parse result is dereferenced unchecked, so the text must be a valid address literal;
// prefix() below asks the same of its text.
inline base::IpAddress address(const char* text) { return *base::IpAddress::parse(text); }
inline PrefixKey prefix(const char* text) { return PrefixKey::from(*base::Prefix::parse(text)); }

inline AsPath path_of(std::vector<std::uint32_t> asns) {
  AsPath p;
  // No ASNs give a path with no segments, not one holding an empty sequence; {65000, 64500} gives
  // a single sequence of two.
  if (!asns.empty()) p.segments.push_back({AsSegmentType::sequence, std::move(asns)});
  return p;
}

// A route to evaluate: its prefix, source (or destination) neighbour and
// attributes; the subject points into it.
struct Route {
  Nlri nlri = prefix("192.0.2.0/24");
  std::optional<base::IpAddress> neighbor = address("10.0.0.1");
  base::IpAddress local = address("10.0.0.254");
  Family family = kIpv4Unicast;
  Attributes attributes;

  // The result holds pointers to this route's own members, so the route must outlive it and stay
  // where it is. With neighbor reset, the subject carries a null neighbour. The attributes are not
  // part of it.
  PolicySubject subject() const {
    return {family, &nlri, neighbor ? &*neighbor : nullptr, &local};
  }
};

inline Statement statement(std::string name, Conditions conditions, Actions actions) {
  return Statement{std::move(name), std::move(conditions), std::move(actions)};
}

// Fills in the accept or reject choice alone; the other actions keep their defaults.
inline Actions route(RouteAction action) {
  Actions a;
  a.route_action = action;
  return a;
}

inline SetMatch any(std::string name) { return SetMatch{std::move(name), MatchType::any}; }
inline SetMatch invert(std::string name) { return SetMatch{std::move(name), MatchType::invert}; }

// Fills the string entries. Prefix sets keep theirs in a separate field, so they are built with
// prefix_set().
inline DefinedSet set_of(DefinedSetType type, std::string name, std::vector<std::string> entries) {
  DefinedSet s;
  s.type = type;
  s.name = std::move(name);
  s.entries = std::move(entries);
  return s;
}

inline DefinedSet prefix_set(std::string name, std::vector<PrefixSetEntry> entries) {
  DefinedSet s;
  s.type = DefinedSetType::prefix;
  s.name = std::move(name);
  s.prefixes = std::move(entries);
  return s;
}

inline PolicyAssignment assignment(PolicyScope scope, PolicyDirection direction, std::vector<std::string> policies,
                                   DefaultAction default_action = DefaultAction::accept) {
  return PolicyAssignment{std::move(scope), direction, std::move(policies), default_action};
}

inline const PolicyScope kGlobal{};

}  // namespace cvbgp::speaker::policy

// A statement's actions, checked once, and their application to a path's
// attributes. Attributes are copied only when an action changes them.
#pragma once

#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/ip.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/policy_types.hpp"
#include "speaker/route_policy.hpp"

namespace cvbgp::speaker::policy {

struct CompiledActions {
  RouteAction route_action = RouteAction::none;
  std::optional<std::uint32_t> local_pref;
  std::optional<std::uint32_t> med;
  std::optional<AsPathPrepend> prepend;
  enum class NextHop : std::uint8_t { keep, address, self };
  NextHop next_hop = NextHop::keep;
  base::IpAddress next_hop_address;
  std::vector<Community> communities_add, communities_remove;
  std::vector<LargeCommunity> large_add, large_remove;

  bool modifies() const;
};

base::Result<CompiledActions> compile_actions(const Actions& actions);

// Applies the modifications to `changed` (or to a copy of `in` made on the
// first real change).
void apply_actions(const CompiledActions& actions, const PolicySubject& subject, const Attributes& in,
                   std::optional<Attributes>& changed);

}  // namespace cvbgp::speaker::policy

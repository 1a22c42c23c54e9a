// Origin tagging: every route learnt from the POP's own routers gets this
// edge's large community, set once at start by the global import policy.
#include <fmt/format.h>

#include "base/log.hpp"
#include "bgp/fabric_tag.hpp"
#include "bgp/policy_compiler_conditions.hpp"
#include "edge/server.hpp"

namespace cvbgp::edge {

// The three deletions run against the direction of reference: the assignment names the policy and
// the policy names the set. Their results are dropped, so a first run with nothing to delete goes
// on. From there each step needs the one before it, and a failure ends the call without undoing
// what was already built. With ASN 64500 and an edge value of 7 the tag is "64500:2:7".
void Server::apply_edge_origin_tagging(const base::Context& ctx) {
  const auto& e = cfg_.edge;
  const auto& sp = bgp_->get_server();
  // The middle 2 keeps it apart from the tags the central puts on (":1:").
  const std::string tag = fmt::format("{}:2:{}", cfg_.server.asn, bgp::edge_community_value(e.short_name));
  const speaker::PolicyScope global{};
  const auto import = speaker::PolicyDirection::import_;

  (void)sp->delete_policy_assignment(ctx, global, import, {}, true);
  (void)sp->delete_policy(ctx, "edge-origin-tag");
  (void)sp->delete_defined_set(ctx, speaker::DefinedSetType::neighbor, "mx-sources");

  speaker::DefinedSet sources{.type = speaker::DefinedSetType::neighbor, .name = "mx-sources"};
  for (const auto& mx : e.local_mx) sources.entries.push_back(bgp::host_prefix(mx.ip));  // "/128" for IPv6
  if (auto r = sp->add_defined_set(ctx, sources); !r) {
    log::error("Failed to create MX neighbor set for origin tagging", {{"error", r.error()}});
    return;
  }
  speaker::Policy policy{.name = "edge-origin-tag"};
  // The neighbour set limits the tag to routes from the local routers, and `add` joins it to the
  // communities a route already carries.
  policy.statements.push_back({
      .name = "tag-origin",
      .conditions = {.neighbor_set = speaker::SetMatch{"mx-sources", speaker::MatchType::any}},
      .actions = {.route_action = speaker::RouteAction::accept, .large_communities = {.add = {tag}}},
  });
  if (auto r = sp->add_policy(ctx, policy, false); !r) {
    log::error("Failed to create origin tagging policy", {{"error", r.error()}});
    return;
  }
  // The scope is global, so this import policy also sees routes of neighbours outside the set. The
  // accepting default lets those through untagged; a reject here would drop them.
  speaker::PolicyAssignment assignment{
      .scope = global, .direction = import, .policies = {"edge-origin-tag"}, .default_action = speaker::DefaultAction::accept};
  if (auto r = sp->add_policy_assignment(ctx, assignment, speaker::AssignmentMode::replace); !r) {
    log::error("Failed to assign origin tagging policy", {{"error", r.error()}});
    return;
  }
  log::info("Edge origin community tagging applied",
            {{"edge", e.short_name}, {"community", tag}, {"mx_peers", e.local_mx.size()}});
}

}  // namespace cvbgp::edge

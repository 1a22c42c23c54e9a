/*
 * Turns the registry's objects, which refer to each other by name, into a Snapshot that needs no
 * name lookups. link() first builds each statement once, then expands each assignment into a list
 * of those shared statements and files it by direction and scope. It relies on the registry to
 * hold only names that resolve.
 */
#include "speaker/policy/link.hpp"

#include <map>
#include <string>

namespace cvbgp::speaker::policy {
namespace {

using Linked = std::map<std::string_view, std::shared_ptr<const LinkedStatement>>;

// The keys are views of the registry's own strings, so the map is usable only while the registry's
// statements stay in place.
Linked link_statements(const Registry& registry) {
  Linked out;
  for (const auto& [name, checked] : registry.statements()) {
    auto linked = std::make_shared<LinkedStatement>();
    linked->actions = checked.actions;
    for (const auto& ref : set_references(checked.definition.conditions)) {
      // The registry refuses statements whose sets are missing.
      const auto& set = registry.sets().at(Registry::SetKey{ref.type, *ref.name});
      // Conditions keep the order of set_references(), since prepare() looks for the neighbour
      // condition only at the front.
      linked->conditions.push_back({ref.type, ref.invert, set.compiled});
    }
    out.emplace(name, std::move(linked));
  }
  return out;
}

// An assignment without policies that accepts changes nothing: left out so
// the RIB can skip evaluation.
std::optional<LinkedAssignment> link_assignment(const Registry& registry, const Linked& statements,
                                                const Registry::StoredAssignment& stored) {
  // An empty list with default reject is kept, as it refuses every route.
  if (stored.policies.empty() && stored.default_action == DefaultAction::accept) return std::nullopt;
  LinkedAssignment out;
  out.default_action = stored.default_action;
  for (const auto& policy : stored.policies) {
    // Policies p1 {a, b} and p2 {c} become a, b, c.
    for (const auto& name : registry.policies().find(policy)->second) out.statements.push_back(statements.at(name));
  }
  return out;
}

}  // namespace

std::shared_ptr<const Snapshot> link(const Registry& registry) {
  auto snapshot = std::make_shared<Snapshot>();
  const auto statements = link_statements(registry);
  for (const auto& [key, stored] : registry.assignments()) {
    auto linked = link_assignment(registry, statements, stored);
    if (!linked) continue;
    const bool import = key.direction == PolicyDirection::import_;
    if (key.neighbor.empty()) {
      (import ? snapshot->global_import : snapshot->global_export) = std::move(*linked);
    } else {
      auto address = base::IpAddress::parse(key.neighbor);  // canonical when stored
      (import ? snapshot->neighbor_import : snapshot->neighbor_export).emplace(*address, std::move(*linked));
    }
  }
  return snapshot;
}

}  // namespace cvbgp::speaker::policy

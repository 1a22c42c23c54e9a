#include "speaker/policy/engine.hpp"

namespace cvbgp::speaker::policy {
using base::fail;
using base::Result;

Engine::Engine() = default;
Engine::~Engine() = default;

Result<void> Engine::add_defined_set(const DefinedSet&) { return fail("defined sets are not supported yet"); }
Result<void> Engine::delete_defined_set(DefinedSetType, std::string_view) {
  return fail("defined sets are not supported yet");
}
std::vector<DefinedSet> Engine::list_defined_sets(std::optional<DefinedSetType>) const { return {}; }
Result<void> Engine::add_policy(const Policy&, bool) { return fail("policies are not supported yet"); }
Result<void> Engine::delete_policy(std::string_view) { return fail("policies are not supported yet"); }
std::vector<Policy> Engine::list_policies() const { return {}; }
Result<void> Engine::add_assignment(const PolicyAssignment&, AssignmentMode) {
  return fail("policy assignments are not supported yet");
}
Result<void> Engine::delete_assignment(const PolicyScope&, PolicyDirection, const std::vector<std::string>&, bool) {
  return fail("policy assignments are not supported yet");
}
PolicyAssignment Engine::list_assignment(const PolicyScope& scope, PolicyDirection direction) const {
  return {scope, direction, {}, DefaultAction::accept};
}

Verdict Engine::evaluate_import(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const {
  return Verdict::accept;
}
Verdict Engine::evaluate_export(const PolicySubject&, const Attributes&, std::optional<Attributes>&) const {
  return Verdict::accept;
}
bool Engine::import_is_trivial(const base::IpAddress*) const { return true; }
bool Engine::export_is_trivial() const { return true; }

}  // namespace cvbgp::speaker::policy

#include "speaker/policy/engine.hpp"

#include "speaker/policy/evaluate.hpp"
#include "speaker/policy/link.hpp"
#include "speaker/policy/registry.hpp"
#include "speaker/policy/view.hpp"

namespace cvbgp::speaker::policy {

struct Engine::State {
  Registry registry;
};

namespace {
std::atomic<std::uint64_t> engines = 0;
}

Engine::Engine()
    : state_(std::make_unique<State>()), id_(++engines), snapshot_(std::make_shared<const Snapshot>()) {}
Engine::~Engine() = default;

void Engine::publish() {
  snapshot_.store(link(state_->registry), std::memory_order_release);
  version_.fetch_add(1, std::memory_order_release);
}

namespace {

// Runs `change` and publishes a new snapshot when it succeeded.
template <typename Change>
base::Result<void> changing(std::mutex& mutex, Change change, auto publish) {
  std::lock_guard lock(mutex);
  auto r = change();
  if (r) publish();
  return r;
}

}  // namespace

base::Result<void> Engine::add_defined_set(const DefinedSet& set) {
  return changing(mutex_, [&] { return state_->registry.add_defined_set(set); }, [this] { publish(); });
}

base::Result<void> Engine::delete_defined_set(DefinedSetType type, std::string_view name) {
  return changing(mutex_, [&] { return state_->registry.delete_defined_set(type, name); }, [this] { publish(); });
}

std::vector<DefinedSet> Engine::list_defined_sets(std::optional<DefinedSetType> type) const {
  std::lock_guard lock(mutex_);
  return state_->registry.list_defined_sets(type);
}

base::Result<void> Engine::add_policy(const Policy& policy, bool reuse_existing_statements) {
  return changing(
      mutex_, [&] { return state_->registry.add_policy(policy, reuse_existing_statements); }, [this] { publish(); });
}

base::Result<void> Engine::delete_policy(std::string_view name) {
  return changing(mutex_, [&] { return state_->registry.delete_policy(name); }, [this] { publish(); });
}

std::vector<Policy> Engine::list_policies() const {
  std::lock_guard lock(mutex_);
  return state_->registry.list_policies();
}

base::Result<void> Engine::add_assignment(const PolicyAssignment& assignment, AssignmentMode mode) {
  return changing(mutex_, [&] { return state_->registry.add_assignment(assignment, mode); }, [this] { publish(); });
}

base::Result<void> Engine::delete_assignment(const PolicyScope& scope, PolicyDirection direction,
                                             const std::vector<std::string>& names, bool all) {
  return changing(
      mutex_, [&] { return state_->registry.delete_assignment(scope, direction, names, all); },
      [this] { publish(); });
}

base::Result<PolicyAssignment> Engine::list_assignment(const PolicyScope& scope, PolicyDirection direction) const {
  std::lock_guard lock(mutex_);
  return state_->registry.list_assignment(scope, direction);
}

Verdict Engine::evaluate(PolicyDirection direction, const PolicySubject& subject, const Attributes& in,
                         std::optional<Attributes>& changed) const {
  changed.reset();
  const auto& view = cached_view(id_, version_.load(std::memory_order_acquire), direction, subject.neighbor, snapshot_);
  // The neighbour's stage, then the global one; a reject in either decides.
  for (const auto* stage : {&view.neighbor_stage, &view.global_stage}) {
    if (*stage && policy::evaluate(**stage, subject, in, changed) == Verdict::reject) {
      changed.reset();
      return Verdict::reject;
    }
  }
  // Actions that undid each other leave nothing changed.
  if (changed && *changed == in) changed.reset();
  return Verdict::accept;
}

Verdict Engine::evaluate_import(const PolicySubject& subject, const Attributes& in,
                                std::optional<Attributes>& changed) const {
  return evaluate(PolicyDirection::import_, subject, in, changed);
}

Verdict Engine::evaluate_export(const PolicySubject& subject, const Attributes& in,
                                std::optional<Attributes>& changed) const {
  return evaluate(PolicyDirection::export_, subject, in, changed);
}

bool Engine::import_is_trivial(const base::IpAddress* neighbor) const {
  const auto s = snapshot();
  if (s->global_import) return false;
  return !neighbor || !s->neighbor_import.contains(*neighbor);
}

namespace {

bool view_reads_nlri(const View& view) {
  for (const auto* stage : {&view.neighbor_stage, &view.global_stage}) {
    if (!*stage) continue;
    for (const auto& p : (*stage)->statements) {
      const auto& conditions = p.statement->conditions;
      for (std::size_t i = p.first_condition; i < conditions.size(); ++i)
        if (conditions[i].type == DefinedSetType::prefix) return true;
    }
  }
  return false;
}

}  // namespace

bool Engine::import_reads_nlri(const base::IpAddress* neighbor) const {
  return view_reads_nlri(
      cached_view(id_, version_.load(std::memory_order_acquire), PolicyDirection::import_, neighbor, snapshot_));
}

bool Engine::export_reads_nlri(const base::IpAddress* neighbor) const {
  return view_reads_nlri(
      cached_view(id_, version_.load(std::memory_order_acquire), PolicyDirection::export_, neighbor, snapshot_));
}

std::optional<ExportShape> Engine::export_shape(const base::IpAddress& neighbor) const {
  const auto& view =
      cached_view(id_, version_.load(std::memory_order_acquire), PolicyDirection::export_, &neighbor, snapshot_);
  ExportShape shape;
  for (const auto* stage : {&view.neighbor_stage, &view.global_stage}) {
    // Each stage as its statement count, statements and default action, so
    // that no two stage lists run together into one shape.
    if (!*stage) {
      shape.push_back(0);
      continue;
    }
    shape.push_back((*stage)->statements.size() + 1);
    for (const auto& p : (*stage)->statements) {
      const auto& conditions = p.statement->conditions;
      for (std::size_t i = p.first_condition; i < conditions.size(); ++i)
        if (conditions[i].type == DefinedSetType::neighbor) return std::nullopt;
      if (p.statement->actions->next_hop == CompiledActions::NextHop::self) return std::nullopt;
      shape.push_back(reinterpret_cast<std::uintptr_t>(p.statement));
      shape.push_back(p.first_condition);
    }
    shape.push_back(static_cast<std::uintptr_t>((*stage)->default_action));
  }
  return shape;
}

bool Engine::export_is_trivial() const {
  const auto s = snapshot();
  return !s->global_export && s->neighbor_export.empty();
}

}  // namespace cvbgp::speaker::policy

// The policy-rule compiler: one run turns the whole rule list into global
// speaker policy, after clearing what the previous run made.
#include <algorithm>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/policy_compiler_actions.hpp"
#include "bgp/policy_compiler_conditions.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

// These prefixes are the only mark of what a run made: clearing finds its objects by them, so
// names such as "customer-...-import" of the prefix filters are passed over.
constexpr std::string_view kPolicyPrefix = "cv-policy-";
// Must stay equal to the "cv-set-" that plan_conditions puts before the rule id, or the sets of
// earlier runs would no longer be found and cleared.
constexpr std::string_view kSetPrefix = "cv-set-";

bool is_compiled(std::string_view name, std::string_view prefix) { return name.starts_with(prefix); }

}  // namespace

// Runs in a fixed order: clear, compile, assign, reset the sessions, publish the status. A rule
// that doesn't compile or a failed assignment doesn't end the run; it is logged and kept in the
// status, and the result is still success.
base::Result<void> Server::apply_policy_rules(const base::Context& ctx, const std::vector<policy::PolicyRule>& rules) {
  // Held for the whole run, so two runs can't clear each other's half-made policies. `mu_` must
  // not be held here, because the neighbour lookups, the reset and the final store each lock it.
  std::lock_guard run(policy_mu_);
  PolicyCompileStatus status{.applied_at = base::now()};
  clear_compiled_policies(ctx);

  std::vector<const policy::PolicyRule*> imports, exports;
  for (const auto& rule : rules) {
    // Skipped rules don't count as enabled: of five rules with one disabled and one without
    // conditions, `enabled_rules` is at most 3. A direction other than import or export drops a
    // rule too.
    if (!rule.is_enabled || rule.conditions.empty()) continue;
    if (rule.direction == policy::kDirectionImport)
      imports.push_back(&rule);
    else if (rule.direction == policy::kDirectionExport)
      exports.push_back(&rule);
  }
  status.enabled_rules = static_cast<int>(imports.size() + exports.size());

  // Keeps the order of the list, so the names are assigned in the order the caller gave the rules;
  // `priority` is not used for sorting here.
  auto compile_all = [&](const std::vector<const policy::PolicyRule*>& list, std::string_view failure) {
    std::vector<std::string> names;
    for (const auto* rule : list) {
      auto name = compile_rule(ctx, *rule);
      if (name) {
        names.push_back(std::move(*name));
        ++status.compiled;
        continue;
      }
      log::error(failure, {{"error", name.error()}, {"rule", rule->id}});
      status.errors.push_back({rule->id, rule->name, name.error().message()});
    }
    return names;
  };
  auto import_names = compile_all(imports, "Failed to compile import policy");
  auto export_names = compile_all(exports, "Failed to compile export policy");

  auto assign = [&](speaker::PolicyDirection direction, const std::vector<std::string>& names, std::string_view label) {
    // With no compiled rule there is nothing to append, and the clearing above has already taken
    // the old names off.
    if (names.empty()) return;
    bool import = direction == speaker::PolicyDirection::import_;
    if (auto r = assign_global_policies(ctx, direction, names); !r) {
      log::error(import ? "Failed to assign global import policies" : "Failed to assign global export policies",
                 {{"error", r.error()}});
      // Both directions can fail in one run, which gives "import: ...; export: ...".
      if (!status.assign_error.empty()) status.assign_error += "; ";
      status.assign_error += fmt::format("{}: {}", label, r.error().message());
      return;
    }
    log::info(import ? "Global import policies applied" : "Global export policies applied",
              {{"count", names.size()}});
  };
  assign(speaker::PolicyDirection::import_, import_names, "import");
  assign(speaker::PolicyDirection::export_, export_names, "export");

  // Routes already exchanged were judged by the old policies; the reset comes after both
  // assignments so that they are judged by the complete new set.
  soft_reset_all_peers(ctx);

  // Stored in one step at the end, so policy_compile_state() gives the previous run's status until
  // this one is done, never a partly filled one.
  std::unique_lock lock(mu_);
  compile_status_ = std::move(status);
  return {};
}

PolicyCompileStatus Server::policy_compile_state() const {
  std::shared_lock lock(mu_);
  return compile_status_;
}

// Goes from user to used: assignments name policies and policies name sets, so each is taken away
// before what it refers to. Failures are ignored, and a listing that fails only skips its own
// part.
void Server::clear_compiled_policies(const base::Context& ctx) {
  for (auto direction : {speaker::PolicyDirection::import_, speaker::PolicyDirection::export_}) {
    auto assignment = bgp_->list_policy_assignment(ctx, {}, direction);
    if (!assignment) continue;
    std::vector<std::string> ours;
    std::ranges::copy_if(assignment->policies, std::back_inserter(ours),
                         [](const std::string& n) { return is_compiled(n, kPolicyPrefix); });
    // Only our names are taken off the global assignment; policies others put there stay.
    if (!ours.empty()) (void)bgp_->delete_policy_assignment(ctx, {}, direction, ours, false);
  }
  if (auto policies = bgp_->list_policies(ctx)) {
    for (const auto& p : *policies)
      if (is_compiled(p.name, kPolicyPrefix)) (void)bgp_->delete_policy(ctx, p.name);
  }
  using T = speaker::DefinedSetType;
  // Covers every set type plan_conditions can make; a new type there must be added here as well.
  for (auto type : {T::community, T::large_community, T::neighbor, T::prefix, T::as_path}) {
    auto sets = bgp_->list_defined_sets(ctx, type);
    if (!sets) continue;
    for (const auto& set : *sets)
      if (set.type == type && is_compiled(set.name, kSetPrefix)) (void)bgp_->delete_defined_set(ctx, type, set.name);
  }
}

// Defines the sets first, since the policy's conditions refer to them by name. If a later step
// fails, the sets already added stay until the next run clears them by prefix.
base::Result<std::string> Server::compile_rule(const base::Context& ctx, const policy::PolicyRule& rule) {
  std::string name = std::string(kPolicyPrefix) + rule.id;
  // Each lookup takes a shared lock on `mu_` and returns copies, so no lock is held during the
  // speaker calls. The addresses are those of this moment: a neighbour added later is in no set
  // until the next run.
  NeighborLookups lookups{
      .by_type = [this](std::string_view t) { return peer_ips_by_type(t); },
      .by_asn = [this](std::uint32_t asn) { return peer_ips_by_asn(asn); },
      .edge_address = [this](std::string_view s) { return edge_ip_by_short_name(s); },
  };
  auto plan = plan_conditions(rule, lookups);
  if (!plan) return base::wrap(plan, "building conditions");
  for (const auto& set : plan->sets)
    if (auto r = bgp_->add_defined_set(ctx, set); !r) return base::wrap(r, "building conditions");
  // Not an error: the rule is still compiled and counted, but matches nothing.
  for (const auto& u : plan->unresolved)
    log::warn("Policy rule condition matches no neighbor",
              {{"rule", rule.id}, {"condition", u.type}, {"value", u.value}});

  speaker::Policy policy{.name = name,
                         .statements = {{.name = name + "-stmt",
                                         .conditions = plan->conditions,
                                         .actions = build_actions(rule, cfg_.asn)}}};
  if (auto r = bgp_->add_policy(ctx, policy, /*reuse_existing_statements=*/false); !r)
    return base::wrap(r, fmt::format("adding policy {}", name));
  log::debug("Policy compiled",
             {{"rule", rule.id}, {"name", rule.name}, {"direction", rule.direction}, {"priority", rule.priority}});
  return name;
}

// Accept as the default lets a route that no rule decides through, and append leaves policies
// already assigned globally in place.
base::Result<void> Server::assign_global_policies(const base::Context& ctx, speaker::PolicyDirection direction,
                                                  const std::vector<std::string>& names) {
  speaker::PolicyAssignment assignment{.direction = direction, .policies = names,
                                       .default_action = speaker::DefaultAction::accept};
  return bgp_->add_policy_assignment(ctx, assignment, speaker::AssignmentMode::append);
}

// The addresses are copied first: resets of every peer take a while, and
// neighbour changes and state updates need `mu_` meanwhile.
void Server::soft_reset_all_peers(const base::Context& ctx) {
  std::vector<std::string> addresses;
  {
    std::shared_lock lock(mu_);
    for (const auto& [address, neighbor] : peers_) addresses.push_back(address);
  }
  // A session that can't be reset doesn't keep the others from theirs, and the failure isn't
  // entered in the run's status.
  for (const auto& address : addresses)
    (void)bgp_->soft_reset(ctx, address, speaker::SoftResetDirection::both, "policy update");
}

std::vector<std::string> Server::peer_ips_by_type(std::string_view peer_type) const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [address, n] : peers_)
    if (n.peer_type == peer_type) out.push_back(address);
  return out;
}

std::vector<std::string> Server::peer_ips_by_asn(std::uint32_t asn) const {
  std::shared_lock lock(mu_);
  std::vector<std::string> out;
  for (const auto& [address, n] : peers_)
    if (n.peer_asn == asn) out.push_back(address);
  return out;
}

// Letter case is ignored, so "hou" finds edge "HOU". The empty text for an unknown name becomes an
// unresolved condition in plan_conditions.
std::string Server::edge_ip_by_short_name(std::string_view short_name) const {
  std::shared_lock lock(mu_);
  for (const auto& [id, e] : edges_)
    if (base::iequals(e.short_name, short_name)) return e.bgp_peer_address();
  return {};
}

}  // namespace cvbgp::bgp

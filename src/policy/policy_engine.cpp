#include "policy/policy_engine.hpp"

#include <algorithm>
#include <mutex>

#include "policy/default_rules.hpp"

namespace cvbgp::policy {

void PolicyEngine::seed_defaults(std::uint32_t asn) {
  for (auto& rule : default_rules(asn, base::now())) {
    std::string id = rule.id;
    rules_[id] = std::make_shared<const PolicyRule>(std::move(rule));
  }
}

std::vector<RulePtr> PolicyEngine::list() const {
  std::vector<RulePtr> out;
  {
    std::shared_lock lock(mu_);
    out.reserve(rules_.size());
    for (const auto& [id, rule] : rules_) out.push_back(rule);
  }
  std::stable_sort(out.begin(), out.end(), [](const RulePtr& a, const RulePtr& b) {
    if (a->direction != b->direction) return a->direction < b->direction;
    return a->priority < b->priority;
  });
  return out;
}

RulePtr PolicyEngine::get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = rules_.find(id);
  return it == rules_.end() ? nullptr : it->second;
}

void PolicyEngine::set(PolicyRule rule) {
  auto stored = std::make_shared<const PolicyRule>(std::move(rule));
  std::unique_lock lock(mu_);
  rules_[stored->id] = std::move(stored);
}

void PolicyEngine::remove(const std::string& id) {
  std::unique_lock lock(mu_);
  rules_.erase(id);
}

void PolicyEngine::import(std::vector<PolicyRule> rules) {
  std::vector<RulePtr> stored;
  stored.reserve(rules.size());
  for (auto& rule : rules) stored.push_back(std::make_shared<const PolicyRule>(std::move(rule)));
  std::unique_lock lock(mu_);
  for (auto& rule : stored) rules_[rule->id] = std::move(rule);
}

}  // namespace cvbgp::policy

// The policy-rule catalogue: every operator rule by id.
//
// Stored rules are immutable and shared: get() and list() hand out the stored
// records themselves, which stay valid and unchanged after the lock is gone.
// To change a rule, build a new record and pass it to set(). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "policy/policy_rule.hpp"

namespace cvbgp::policy {

using RulePtr = std::shared_ptr<const PolicyRule>;

class PolicyEngine {
 public:
  // Puts the eight default rules for the local ASN in place. Call once on the
  // new catalogue before it is shared; it takes no lock.
  void seed_defaults(std::uint32_t asn);

  // Every rule, by direction text (byte order, so "export" first), then
  // priority; ties by id. A new list on each call.
  std::vector<RulePtr> list() const;
  // The rule with that id, or null.
  RulePtr get(const std::string& id) const;
  // Inserts the rule or replaces the one with its id; its fields are not checked.
  void set(PolicyRule rule);
  // Removes the rule with that id; an unknown id is no error.
  void remove(const std::string& id);
  // set() of each rule in list order, under one hold of the lock: a later
  // record with an id already seen wins.
  void import(std::vector<PolicyRule> rules);

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, RulePtr> rules_;
};

}  // namespace cvbgp::policy

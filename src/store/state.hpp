// The central state file's document: one key per store.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bgp/edge.hpp"
#include "bgp/fabric.hpp"
#include "bgp/static_route.hpp"
#include "deploy/deployment.hpp"
#include "policy/community_group.hpp"
#include "store/adoption_token_data.hpp"
#include "store/customer.hpp"
#include "store/policy_rule_data.hpp"
#include "store/router.hpp"

namespace cvbgp::store {

// One complete JSON value exported by its store, handed back on reading
// exactly as written. Empty (no bytes) means the store had nothing.
using RawJson = std::string;

struct State {
  std::vector<bgp::Edge> edges;
  std::vector<bgp::Fabric> fabrics;
  std::vector<bgp::StaticRoute> static_routes;
  std::vector<policy::CommunityGroup> communities;
  std::vector<AdoptionTokenData> adoptions;
  std::vector<Customer> customers;
  std::vector<PolicyRuleData> policy_rules;
  std::vector<Router> routers;
  std::vector<deploy::Deployment> deployments;
  RawJson waves;
  RawJson wave_ipam;
  RawJson deployer_keys;
  RawJson deploy_templates;
  RawJson router_bgp;
  RawJson bgp_templates;
  RawJson shared_lists;
  RawJson shared_filters;
  RawJson shared_sync;
  RawJson revoked_sessions;

  friend bool operator==(const State&, const State&) = default;
};

// The document: keys in field order, two-space indentation, no newline after
// the closing brace. The first four lists are always written (as [] when
// empty); the other lists and the raw sections only when not empty. Raw
// sections are re-indented token by token, never re-encoded. Fails when a raw
// section is not one valid JSON value.
base::Result<std::string> encode_state(const State& state);

// Reads a document leniently: a missing or null list is empty, a missing raw
// section empty, a present one kept as its text stands (also "null").
base::Result<State> decode_state(std::string_view text);

// Every key of the document, in the order a load restores them: a record
// comes after the records it refers to (static routes after the edges they
// target, router BGP intents after the routers).
std::span<const std::string_view> state_load_order();
bool is_state_key(std::string_view key);

// One section as a single JSON value: a list as its records encode, a raw
// section as it stands; empty when the section has nothing. Fails only for
// a key that is not in the document.
base::Result<RawJson> section_json(const State& state, std::string_view key);
// Replaces one section from its JSON value (empty: nothing). A list section
// must decode as its records do when the file is read.
base::Result<void> set_section_json(State& state, std::string_view key, const RawJson& text);

}  // namespace cvbgp::store

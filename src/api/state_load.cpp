#include <vector>

#include "api/server.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

// Restores the state file into the stores, in the order their records
// depend on each other. Runs once, before anything else can reach a store.
void Server::load_state() {
  auto loaded = file_store_.load();
  if (!loaded) {
    // The file store has moved the unreadable file aside, so the next save
    // cannot overwrite it; the stores keep their seeded contents.
    log::error("Failed to load state", {{"error", loaded.error()}});
    return;
  }
  store::State& state = *loaded;
  const auto ctx = base::Context::background();

  for (const auto& edge : state.edges) {
    // The edge stays in the edge table even when its iBGP neighbour fails.
    if (auto added = bgp_->add_edge(ctx, edge); !added)
      log::error("Failed to restore edge", {{"edge", edge.short_name}, {"error", added.error()}});
  }
  for (auto& fabric : state.fabrics) fabrics_.put(fabric);
  // After the edges, so that the target edges resolve and active routes go
  // out at once. A failed route stays stored and saved.
  for (const auto& route : state.static_routes) {
    if (auto added = static_routes_.add_route(ctx, route); !added)
      log::error("Failed to restore static route", {{"prefix", route.prefix}, {"error", added.error()}});
  }
  // A group with a known id replaces the seeded one in place.
  for (auto& group : state.communities) community_store_.create_group(group);
  if (!state.policy_rules.empty()) {
    std::vector<policy::PolicyRule> rules;
    rules.reserve(state.policy_rules.size());
    for (const auto& data : state.policy_rules) rules.push_back(store::to_policy_rule(data));
    policy_engine_.import(std::move(rules));
    log::info("Policy rules restored", {{"rules", state.policy_rules.size()}});
  }
  if (auto n = templates_.deploy_templates().load(state.deploy_templates); n > 0)
    log::info("Deploy templates restored", {{"templates", n}});
  if (auto n = templates_.bgp_templates().load(state.bgp_templates); n > 0)
    log::info("BGP policy templates restored", {{"templates", n}});
  if (!state.routers.empty()) {
    routers_.import(state.routers);
    log::info("Routers restored", {{"routers", state.routers.size()}});
  }
  if (auto n = router_bgp_.load(state.router_bgp); n > 0) log::info("Router BGP intents restored", {{"routers", n}});
  if (!state.deployments.empty()) {
    log::info("Deployments restored", {{"deployments", state.deployments.size()}});
    deploy_engine_.import(std::move(state.deployments));
    state.deployments.clear();
  }
  if (!state.adoptions.empty()) {
    std::vector<AdoptionToken> tokens;
    tokens.reserve(state.adoptions.size());
    for (const auto& data : state.adoptions) tokens.push_back(from_token_data(data));
    adoptions_.import(tokens);
    log::info("Adoption tokens restored", {{"tokens", tokens.size()}});
    state.adoptions.clear();
  }
  start_delayed_task();

  // Every save starts from this copy and overwrites the sections of the
  // stores above; the rest goes back to the file as it came.
  carried_ = std::move(state);
}

}  // namespace cvbgp::api

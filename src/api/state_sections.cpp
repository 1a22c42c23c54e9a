#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/adoption/adoption_token.hpp"
#include "api/paths.hpp"
#include "api/stores.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "routers/router_state_sections.hpp"
#include "store/policy_rule_data.hpp"
#include "store/state.hpp"
#include "store/state_section.hpp"

namespace cvbgp::api {
namespace {

// A store that parses its own section text: it restores what it can, tells how
// many records that was, and keeps a text it could not parse for the file.
template <typename Store>
std::unique_ptr<store::RawSection> text_section(std::string key, Store& store, std::string_view restored,
                                                std::string_view counted) {
  return std::make_unique<store::RawSection>(
      std::move(key), store::RawSection::Hooks{.export_json = [&store] { return store.export_section(); },
                                               .import_json =
                                                   [&store, restored, counted](std::string_view raw) {
                                                     if (auto n = store.load(raw); n > 0)
                                                       base::log::info(restored, {{counted, n}});
                                                   },
                                               .load_failed = [&store] { return store.load_failed(); }});
}

}  // namespace

Stores::Stores(const std::shared_ptr<bgp::Server>& bgp_server, const Paths& paths, base::Clock& clock)
    : communities(policy::corvane_communities()),
      community_store(bgp_server->local_asn()),
      static_routes(bgp_server),
      configs(paths.config_history),
      adoptions(clock),
      deployer_keys(clock),
      shared_sync(clock) {
  deploy_engine.key_dir = paths.deploy_key_dir;
  deploy_engine.timeout = std::chrono::seconds(20);
  community_store.seed_defaults();
  policy_engine.seed_defaults(bgp_server->local_asn());
}

// What a save takes from each store and what the load gives back to it.
void register_state_sections(store::StateFile& file, Stores& stores, bgp::Server& bgp_server) {
  namespace log = base::log;
  using store::ListSection;

  file.add(std::make_unique<ListSection<bgp::Edge>>(
      "edges",
      [&]() -> base::Result<std::vector<bgp::Edge>> {
        auto edges = bgp_server.list_edges(base::Context::background());
        // Saving without the edges would drop them from the file.
        if (!edges) return base::fail(edges.error().wrap("listing edges"));
        return std::move(*edges);
      },
      [&](std::vector<bgp::Edge> edges) {
        const auto ctx = base::Context::background();
        for (const auto& edge : edges) {
          // The edge stays in the edge table even when its iBGP neighbour fails.
          if (auto added = bgp_server.add_edge(ctx, edge); !added)
            log::error("Failed to restore edge", {{"edge", edge.short_name}, {"error", added.error()}});
        }
      }));
  file.add(std::make_unique<ListSection<bgp::Fabric>>(
      "fabrics", [&]() -> base::Result<std::vector<bgp::Fabric>> { return stores.fabrics.list(); },
      [&](std::vector<bgp::Fabric> fabrics) {
        for (auto& fabric : fabrics) stores.fabrics.put(fabric);
      }));
  file.add(std::make_unique<ListSection<store::AdoptionTokenData>>(
      "adoptions",
      [&]() -> base::Result<std::vector<store::AdoptionTokenData>> {
        std::vector<store::AdoptionTokenData> out;
        for (const auto& t : stores.adoptions.export_tokens()) out.push_back(to_token_data(t));
        return out;
      },
      [&](std::vector<store::AdoptionTokenData> data) {
        std::vector<AdoptionToken> tokens;
        tokens.reserve(data.size());
        for (const auto& d : data) tokens.push_back(from_token_data(d));
        stores.adoptions.import(tokens);
        log::info("Adoption tokens restored", {{"tokens", tokens.size()}});
      }));
  // Restored after the edges, so that the target edges resolve and active
  // routes go out at once. A failed route stays stored and saved.
  file.add(std::make_unique<ListSection<bgp::StaticRoute>>(
      "static_routes",
      [&]() -> base::Result<std::vector<bgp::StaticRoute>> { return stores.static_routes.list_routes(); },
      [&](std::vector<bgp::StaticRoute> routes) {
        const auto ctx = base::Context::background();
        for (const auto& route : routes) {
          if (auto added = stores.static_routes.add_route(ctx, route); !added)
            log::error("Failed to restore static route", {{"prefix", route.prefix}, {"error", added.error()}});
        }
      }));
  // A group with a known id replaces the seeded one in place.
  file.add(std::make_unique<ListSection<policy::CommunityGroup>>(
      "communities",
      [&]() -> base::Result<std::vector<policy::CommunityGroup>> { return stores.community_store.list_groups(); },
      [&](std::vector<policy::CommunityGroup> groups) {
        for (auto& group : groups) stores.community_store.create_group(group);
      }));
  file.add(std::make_unique<ListSection<store::PolicyRuleData>>(
      "policy_rules",
      [&]() -> base::Result<std::vector<store::PolicyRuleData>> {
        return store::convert_policy_rules(stores.policy_engine.list());
      },
      [&](std::vector<store::PolicyRuleData> data) {
        std::vector<policy::PolicyRule> rules;
        rules.reserve(data.size());
        for (const auto& d : data) rules.push_back(store::to_policy_rule(d));
        stores.policy_engine.import(std::move(rules));
        log::info("Policy rules restored", {{"rules", data.size()}});
      }));
  file.add(routers::routers_state_section(stores.routers));
  // Not pushed at start: each edge keeps its customer peers in its own file.
  file.add(std::make_unique<ListSection<store::Customer>>(
      "customers", [&]() -> base::Result<std::vector<store::Customer>> { return stores.customers.export_section(); },
      [&](std::vector<store::Customer> customers) {
        stores.customers.import(customers);
        log::info("Customers restored", {{"customers", customers.size()}});
      }));
  file.add(std::make_unique<ListSection<deploy::Deployment>>(
      "deployments", [&]() -> base::Result<std::vector<deploy::Deployment>> { return stores.deploy_engine.list(); },
      [&](std::vector<deploy::Deployment> deployments) {
        log::info("Deployments restored", {{"deployments", deployments.size()}});
        stores.deploy_engine.import(std::move(deployments));
      }));
  file.add(text_section("deploy_templates", stores.deploy_templates, "Deploy templates restored", "templates"));
  file.add(routers::router_bgp_state_section(stores.router_bgp));
  file.add(text_section("bgp_templates", stores.bgp_templates, "BGP policy templates restored", "templates"));
  file.add(text_section("waves", stores.waves, "Wave registry restored", "waves"));
  file.add(std::make_unique<store::RawSection>(
      "wave_ipam", store::RawSection::Hooks{.export_json = [&] { return stores.wave_ipam.export_section(); },
                                            .import_json = [&](std::string_view raw) { stores.wave_ipam.load(raw); }}));
  file.add(text_section("deployer_keys", stores.deployer_keys, "Deployer keys restored", "keys"));
  // A section that does not decode is kept for the file until a list changes.
  file.add(text_section("shared_lists", stores.shared_lists, "Shared prefix-lists restored", "lists"));
  file.add(text_section("shared_filters", stores.shared_filters, "Shared firewall filters restored", "filters"));
  // Always written, so that the file shows the settings in force.
  file.add(std::make_unique<store::RawSection>(
      "shared_sync", store::RawSection::Hooks{.export_json = [&] { return stores.shared_sync.export_section(); },
                                              .import_json = [&](std::string_view raw) { stores.shared_sync.load(raw); },
                                              .load_failed = [&] { return stores.shared_sync.load_failed(); }}));
  file.add(text_section("revoked_sessions", stores.session_revocations, "Ended sessions restored", "sessions"));
}

}  // namespace cvbgp::api

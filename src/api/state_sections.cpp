#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/server.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "routers/router_state_sections.hpp"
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

// Each store's section of the state file: what a save takes from the store
// and what the load gives back to it. The file decides key order and load
// order; a store joins the file with one add() here.
void Server::register_state_sections() {
  namespace log = base::log;
  using store::ListSection;

  state_file_.add(std::make_unique<ListSection<bgp::Edge>>(
      "edges",
      [this]() -> base::Result<std::vector<bgp::Edge>> {
        auto edges = bgp_->list_edges(base::Context::background());
        // Saving without the edges would drop them from the file.
        if (!edges) return base::fail(edges.error().wrap("listing edges"));
        return std::move(*edges);
      },
      [this](std::vector<bgp::Edge> edges) {
        const auto ctx = base::Context::background();
        for (const auto& edge : edges) {
          // The edge stays in the edge table even when its iBGP neighbour fails.
          if (auto added = bgp_->add_edge(ctx, edge); !added)
            log::error("Failed to restore edge", {{"edge", edge.short_name}, {"error", added.error()}});
        }
      }));
  state_file_.add(std::make_unique<ListSection<bgp::Fabric>>(
      "fabrics", [this]() -> base::Result<std::vector<bgp::Fabric>> { return fabrics_.list(); },
      [this](std::vector<bgp::Fabric> fabrics) {
        for (auto& fabric : fabrics) fabrics_.put(fabric);
      }));
  state_file_.add(std::make_unique<ListSection<store::AdoptionTokenData>>(
      "adoptions",
      [this]() -> base::Result<std::vector<store::AdoptionTokenData>> {
        std::vector<store::AdoptionTokenData> out;
        for (const auto& t : adoptions_.export_tokens()) out.push_back(to_token_data(t));
        return out;
      },
      [this](std::vector<store::AdoptionTokenData> data) {
        std::vector<AdoptionToken> tokens;
        tokens.reserve(data.size());
        for (const auto& d : data) tokens.push_back(from_token_data(d));
        adoptions_.import(tokens);
        log::info("Adoption tokens restored", {{"tokens", tokens.size()}});
      }));
  // Restored after the edges, so that the target edges resolve and active
  // routes go out at once. A failed route stays stored and saved.
  state_file_.add(std::make_unique<ListSection<bgp::StaticRoute>>(
      "static_routes", [this]() -> base::Result<std::vector<bgp::StaticRoute>> { return static_routes_.list_routes(); },
      [this](std::vector<bgp::StaticRoute> routes) {
        const auto ctx = base::Context::background();
        for (const auto& route : routes) {
          if (auto added = static_routes_.add_route(ctx, route); !added)
            log::error("Failed to restore static route", {{"prefix", route.prefix}, {"error", added.error()}});
        }
      }));
  // A group with a known id replaces the seeded one in place.
  state_file_.add(std::make_unique<ListSection<policy::CommunityGroup>>(
      "communities",
      [this]() -> base::Result<std::vector<policy::CommunityGroup>> { return community_store_.list_groups(); },
      [this](std::vector<policy::CommunityGroup> groups) {
        for (auto& group : groups) community_store_.create_group(group);
      }));
  state_file_.add(std::make_unique<ListSection<store::PolicyRuleData>>(
      "policy_rules",
      [this]() -> base::Result<std::vector<store::PolicyRuleData>> {
        return store::convert_policy_rules(policy_engine_.list());
      },
      [this](std::vector<store::PolicyRuleData> data) {
        std::vector<policy::PolicyRule> rules;
        rules.reserve(data.size());
        for (const auto& d : data) rules.push_back(store::to_policy_rule(d));
        policy_engine_.import(std::move(rules));
        log::info("Policy rules restored", {{"rules", data.size()}});
      }));
  state_file_.add(routers::routers_state_section(routers_));
  state_file_.add(std::make_unique<ListSection<deploy::Deployment>>(
      "deployments", [this]() -> base::Result<std::vector<deploy::Deployment>> { return deploy_engine_.list(); },
      [this](std::vector<deploy::Deployment> deployments) {
        log::info("Deployments restored", {{"deployments", deployments.size()}});
        deploy_engine_.import(std::move(deployments));
      }));
  state_file_.add(text_section("deploy_templates", templates_.deploy_templates(), "Deploy templates restored", "templates"));
  state_file_.add(routers::router_bgp_state_section(router_bgp_));
  state_file_.add(text_section("bgp_templates", templates_.bgp_templates(), "BGP policy templates restored", "templates"));
}

// Runs once, before anything else can reach a store.
void Server::load_state() {
  if (state_file_.load()) start_delayed_task();
}

void Server::save_state() { state_file_.save(); }

boost::asio::awaitable<void> Server::save() {
  co_await slow_pool().run([this] { save_state(); });
}

}  // namespace cvbgp::api

#include "api/server.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

namespace {

// Each store's section, copied under that store's own lock, one after the
// other: the document is consistent per store.
base::Result<store::State> gather(const store::State& carried, bgp::Server& bgp, const FabricTable& fabrics,
                                  const bgp::StaticRouteManager& static_routes,
                                  const policy::CommunityStore& communities, const policy::PolicyEngine& rules,
                                  TemplateRoutes& templates, const RouterStore& routers,
                                  const RouterBGPStore& intents, const deploy::Engine& deployments,
                                  const AdoptionStore& adoptions) {
  store::State doc = carried;
  auto edges = bgp.list_edges(base::Context::background());
  // Saving without the edges would drop them from the file.
  if (!edges) return base::fail(edges.error().wrap("listing edges"));
  doc.edges = std::move(*edges);
  doc.fabrics = fabrics.list();
  doc.static_routes = static_routes.list_routes();
  doc.communities = communities.list_groups();
  doc.policy_rules = store::convert_policy_rules(rules.list());
  doc.deploy_templates = templates.deploy_templates().export_section();
  doc.bgp_templates = templates.bgp_templates().export_section();
  doc.routers = routers.export_section();
  doc.deployments = deployments.list();
  doc.adoptions.clear();
  for (const auto& t : adoptions.export_tokens()) doc.adoptions.push_back(to_token_data(t));
  // A section that did not load stays as it came while no intent replaces it.
  if (auto section = intents.export_section(); !section.empty() || !intents.load_failed())
    doc.router_bgp = std::move(section);
  return doc;
}

}  // namespace

void Server::save_state() {
  std::lock_guard lock(save_mu_);
  auto doc = gather(carried_, *bgp_, fabrics_, static_routes_, community_store_, policy_engine_, templates_, routers_, router_bgp_,
                    deploy_engine_, adoptions_);
  if (!doc) {
    log::error("Failed to save state", {{"error", doc.error()}});
    return;
  }
  if (auto saved = file_store_.save(*doc); !saved) log::error("Failed to save state", {{"error", saved.error()}});
}

boost::asio::awaitable<void> Server::save() {
  co_await slow_pool().run([this] { save_state(); });
}

}  // namespace cvbgp::api

#include "api/server.hpp"
#include "api/console/console_routes.hpp"
#include "api/downloads/download_routes.hpp"
#include "api/edges/edge_routes.hpp"
#include "api/health/health_routes.hpp"
#include "api/system/system_routes.hpp"
#include "bgp/server.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api {

void Server::set_wave_registry_url(std::string url) { console_routes_->set_wave_registry_url(std::move(url)); }

// Each subsystem adds its rows here as its handlers land; a route whose
// handler does not exist yet is not registered.
void Server::setup_routes() {
  using http::Verb;
  using enum Access;

  if (auto static_files = embedded::admin_site().sub("static")) routes_.add_static(*static_files);

  health_routes_ =
      std::make_unique<health::HealthRoutes>(area_, health::HealthRoutes::Deps{.version = runtime_.version});
  health_routes_->add_to(routes_);
  setup_auth();
  setup_bgp_operation_routes();
  templates_.add_routes(routes_, pool(), slow_pool(), [this] { save_state(); });
  system_routes_ = std::make_unique<sysadmin::SystemRoutes>(sysadmin::SystemRoutes::Deps{
      .settings = system_, .pool = pool(), .slow_pool = slow_pool(), .executor = runtime_.executor});
  system_routes_->add_to(routes_);
  console_routes_ = std::make_unique<console::ConsoleRoutes>(console::ConsoleRoutes::Deps{
      .bgp = *bgp_, .templates = page_templates(), .version = runtime_.version, .pool = pool()});
  console_routes_->add_to(routes_);
  router_routes_->add_to(routes_);
  router_bgp_routes_->add_to(routes_, router_routes_->write_keys());
  router_sync_routes_->add_to(routes_, router_routes_->write_keys());
  edge_remote_routes_ = std::make_unique<EdgeRemoteRoutes>(EdgeRemoteRoutes::Deps{
      .bgp = *bgp_, .slow_pool = slow_pool(), .binary_file = runtime_.paths.binary_file, .digests = binary_digests_});
  edge_remote_routes_->add_to(routes_);
  download_routes_ = std::make_unique<downloads::DownloadRoutes>(downloads::DownloadRoutes::Deps{
      .binary_file = runtime_.paths.binary_file, .digests = binary_digests_, .slow_pool = slow_pool()});
  download_routes_->add_to(routes_);
  deploy_routes_ =
      std::make_unique<DeployRoutes>(DeployRoutes::Deps{.engine = deploy_engine_,
                                                        .bgp = *bgp_,
                                                        .pool = pool(),
                                                        .slow_pool = slow_pool(),
                                                        .save = [this] { save_state(); },
                                                        .registry = edge_registry_,
                                                        .binary_file = runtime_.paths.binary_file,
                                                        .channel_url = std::string(config::default_channel_url())});
  deploy_routes_->add_to(routes_);
  adoption_routes_ =
      std::make_unique<AdoptionRoutes>(AdoptionRoutes::Deps{.store = adoptions_,
                                                            .pool = pool(),
                                                            .slow_pool = slow_pool(),
                                                            .save = [this] { save_state(); },
                                                            .registry = edge_registry_,
                                                            .bgp = *bgp_,
                                                            .binary_file = runtime_.paths.binary_file,
                                                            .digests = binary_digests_,
                                                            .channel_url = std::string(config::default_channel_url())});
  adoption_routes_->add_to(routes_);
}

}  // namespace cvbgp::api

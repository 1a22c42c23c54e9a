#include "cmd/cv-bgp/edge_wiring.hpp"

#include "cmd/cv-bgp/build_info.hpp"
#include "cmd/cv-bgp/config_path.hpp"

namespace cvbgp::cmd {

EdgeWiring::EdgeWiring(Deps deps)
    : server_(std::make_unique<edge::Server>(deps.config, deps.bgp, deps.executor, deps.workers)) {
  // Also the root of a checker the API starts later.
  server_->set_root(deps.root);
  api_ = std::make_unique<edge::api::EdgeApi>(edge::api::EdgeApi::Deps{
      .edge = *server_,
      .pool = deps.workers,
      .executor = deps.executor,
      .version = std::string(version()),
      // The file this process started with, so a push never lands in another instance's.
      .remote_admin = {.config_path = admin_config_path(deps.config_path), .download_pool = &deps.slow_workers}});
}

base::Result<void> EdgeWiring::add_ibgp_neighbor(const base::Context& root, const std::string& ip,
                                                 const std::string& name, const std::string& description) {
  return server_->bgp()->add_ibgp_neighbor(root, ip, name, description);
}

void EdgeWiring::apply_origin_tagging(const base::Context& root) { server_->apply_edge_origin_tagging(root); }

base::Result<std::vector<edge::CustomerPeerPtr>> EdgeWiring::restore_state(const base::Context& root) {
  server_->load_state(root);
  return server_->customers();
}

base::Result<void> EdgeWiring::provision_customer(const base::Context& root, const edge::CustomerPeer& peer) {
  return server_->provision_customer(root, peer);
}

void EdgeWiring::start_backbone_checker(const base::Context&) { server_->start_backbone_checker(); }

base::Result<void> EdgeWiring::start_api(const base::Context&, const std::string& listen, const std::string& secret) {
  api_->start(listen, secret);
  return {};
}

void EdgeWiring::start_status_line(const base::Context& root) { server_->start_status_line(root); }

}  // namespace cvbgp::cmd

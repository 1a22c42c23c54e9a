#include <memory>

#include "cmd/cv-bgp/build_info.hpp"
#include "cmd/cv-bgp/config_path.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"
#include "cmd/cv-bgp/run_modes.hpp"
#include "edge/api/edge_api.hpp"
#include "edge/server.hpp"

namespace cvbgp::cmd {

namespace {

class EdgeWiring final : public EdgeSteps, public RunningMode {
 public:
  explicit EdgeWiring(Runtime& rt) : rt_(rt) {}

  base::Result<void> start_edge(const base::Context& root, const config::Config& cfg) override {
    server_ = std::make_unique<edge::Server>(cfg, rt_.bgp, rt_.io.get_executor(), rt_.workers);
    api_ = std::make_unique<edge::api::EdgeApi>(edge::api::EdgeApi::Deps{
        .edge = *server_, .pool = rt_.workers, .executor = rt_.io.get_executor(), .version = std::string(version()),
        // The file this process started with, so a push never lands in another instance's.
        .remote_admin = {.config_path = admin_config_path(rt_.config_path), .download_pool = &rt_.slow_workers}});
    server_->use_own_fabric_hooks();
    server_->use_own_backbone_hooks();
    server_->hooks.start_api = [this](const base::Context&, const std::string& listen, const std::string& secret) {
      api_->start(listen, secret);
    };
    return server_->start(root);
  }

 private:
  Runtime& rt_;
  std::unique_ptr<edge::Server> server_;
  std::unique_ptr<edge::api::EdgeApi> api_;  // after server_: it goes first
};

}  // namespace

std::unique_ptr<RunningMode> run_edge(Runtime& rt) {
  auto wiring = std::make_unique<EdgeWiring>(rt);
  run_edge_steps(rt.root, rt.config, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd

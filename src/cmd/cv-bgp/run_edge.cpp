#include <memory>

#include "cmd/cv-bgp/edge_steps.hpp"
#include "cmd/cv-bgp/run_modes.hpp"
#include "edge/server.hpp"

namespace cvbgp::cmd {

namespace {

class EdgeWiring final : public EdgeSteps, public RunningMode {
 public:
  explicit EdgeWiring(Runtime& rt) : rt_(rt) {}

  base::Result<void> start_edge(const base::Context& root, const config::Config& cfg) override {
    server_ = std::make_unique<edge::Server>(cfg, rt_.bgp, rt_.io.get_executor(), rt_.workers);
    return server_->start(root);
  }

 private:
  Runtime& rt_;
  std::unique_ptr<edge::Server> server_;
};

}  // namespace

std::unique_ptr<RunningMode> run_edge(Runtime& rt) {
  auto wiring = std::make_unique<EdgeWiring>(rt);
  run_edge_steps(rt.root, rt.config, *wiring);
  return wiring;
}

}  // namespace cvbgp::cmd

// The edge steps over the edge daemon and its API, both built with the
// wiring from one configuration.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/context.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"
#include "cmd/cv-bgp/running_mode.hpp"
#include "config/config.hpp"
#include "edge/api/edge_api.hpp"
#include "edge/server.hpp"

namespace cvbgp::cmd {

class EdgeWiring final : public EdgeSteps, public RunningMode {
 public:
  struct Deps {
    const config::Config& config;  // the edge keeps a copy
    base::Context root;            // the edge's background work ends with it
    boost::asio::any_io_executor executor;
    base::WorkerPool& workers;
    base::WorkerPool& slow_workers;  // configuration downloads of the remote administration
    std::shared_ptr<bgp::Server> bgp;
    std::string config_path;  // the -config value as given, possibly empty
  };
  explicit EdgeWiring(Deps deps);

  base::Result<void> add_ibgp_neighbor(const base::Context& root, const std::string& ip, const std::string& name,
                                       const std::string& description) override;
  void apply_origin_tagging(const base::Context& root) override;
  base::Result<std::vector<edge::CustomerPeerPtr>> restore_state(const base::Context& root) override;
  base::Result<void> provision_customer(const base::Context& root, const edge::CustomerPeer& peer) override;
  void start_backbone_checker(const base::Context& root) override;
  base::Result<void> start_api(const base::Context& root, const std::string& listen,
                               const std::string& secret) override;
  void start_status_line(const base::Context& root) override;

  edge::Server& edge() { return *server_; }
  edge::api::EdgeApi& api() { return *api_; }

 private:
  std::unique_ptr<edge::Server> server_;
  std::unique_ptr<edge::api::EdgeApi> api_;  // after server_: it goes first
};

}  // namespace cvbgp::cmd

// The central steps over the subsystems of this build. A step whose
// subsystem is not part of the build yet logs at debug level and does nothing.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "api/server.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "cmd/cv-bgp/central_steps.hpp"
#include "cmd/cv-bgp/running_mode.hpp"
#include "policy/irr_validator.hpp"
#include "policy/rpki_validator.hpp"
#include "tavrin/client.hpp"
#include "tavrin/peer_list_syncer.hpp"
#include "tavrin/webhook_handler.hpp"
#include "update/updater.hpp"

namespace cvbgp::cmd {

class CentralWiring final : public CentralSteps, public RunningMode {
 public:
  CentralWiring(boost::asio::any_io_executor executor, base::WorkerPool& workers, base::WorkerPool& slow_workers,
                std::shared_ptr<bgp::Server> bgp);

  base::Result<void> add_ibgp_neighbor(const base::Context& ctx, const config::IBGPNeighborConfig& n) override;
  void build_tavrin(const config::TavrinConfig& tavrin) override;
  void start_tavrin_sync(const base::Context& root) override;
  void start_rpki(const base::Context& root, const std::string& feed) override;
  void build_irr(const std::string& whois_server) override;
  void build_admin(const config::OAuthConfig& oauth) override;
  void configure_admin(const AdminSettings& settings) override;
  void start_peer_broadcaster(const base::Context& root) override;
  void start_wave_tasks(const base::Context& root) override;
  bool start_control_plane(const base::Context& root, const ControlPlaneSettings& settings) override;
  bool register_tavrin_webhook(const std::string& signing_key) override;
  void start_admin_listener(const base::Context& root, const std::string& listen) override;

  const std::shared_ptr<policy::RPKIValidator>& rpki() const { return rpki_; }
  const std::shared_ptr<policy::IRRValidator>& irr() const { return irr_; }
  const std::shared_ptr<api::Server>& admin() const { return admin_; }
  // For the admin listener; set before build_admin().
  void set_connections_per_address(std::size_t n) { connections_per_address_ = n; }
  // For the admin server's router work; set before build_admin(). Without it: the slow pool.
  void set_router_pool(base::WorkerPool& pool) { router_workers_ = &pool; }
  // The daemon's root context, under which the Tavrin webhook starts its
  // syncs; set before register_tavrin_webhook().
  void set_root_context(base::Context root) { root_ = std::move(root); }
  // The self-updater the admin server answers POST /api/system/update with; set before configure_admin().
  void set_updater(std::shared_ptr<update::Updater> updater) { updater_ = std::move(updater); }

 private:
  boost::asio::any_io_executor executor_;
  base::WorkerPool& workers_;
  base::WorkerPool& slow_workers_;
  std::shared_ptr<bgp::Server> bgp_;
  std::shared_ptr<policy::RPKIValidator> rpki_;
  std::shared_ptr<policy::IRRValidator> irr_;
  std::shared_ptr<api::Server> admin_;
  std::shared_ptr<update::Updater> updater_;
  base::WorkerPool* router_workers_ = nullptr;
  std::size_t connections_per_address_ = http::ServerOptions{}.max_connections_per_address;

  // The legacy Tavrin sync: built in every central start, run only when the plan says so.
  base::Context root_ = base::Context::background();
  std::shared_ptr<tavrin::Client> tavrin_client_;
  std::shared_ptr<tavrin::PeerListSyncer> tavrin_syncer_;
  std::shared_ptr<tavrin::WebhookHandler> tavrin_webhook_;
};

}  // namespace cvbgp::cmd

#include "cmd/cv-bgp/central_wiring.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/log.hpp"
#include "http/client.hpp"

namespace cvbgp::cmd {

namespace {

void not_built(std::string_view step) {
  base::log::debug("Central start-up step not part of this build", {{"step", step}});
}

}  // namespace

CentralWiring::CentralWiring(boost::asio::any_io_executor executor, base::WorkerPool& workers, IbgpAdder add_ibgp)
    : executor_(std::move(executor)), workers_(workers), add_ibgp_(std::move(add_ibgp)) {}

base::Result<void> CentralWiring::add_ibgp_neighbor(const base::Context& ctx, const config::IBGPNeighborConfig& n) {
  return add_ibgp_(ctx, n);
}

void CentralWiring::build_tavrin(const config::TavrinConfig&) { not_built("tavrin client and syncer"); }
void CentralWiring::start_tavrin_sync(const base::Context&) { not_built("tavrin sync and status report"); }

void CentralWiring::start_rpki(const base::Context& root, const std::string& feed) {
  rpki_ = std::make_shared<policy::RPKIValidator>(feed, std::make_shared<http::CurlClient>());
  // The frame keeps the validator alive for as long as the loop runs.
  auto loop = [](std::shared_ptr<policy::RPKIValidator> v, base::Context ctx,
                 base::WorkerPool& pool) -> boost::asio::awaitable<void> { co_await v->start(std::move(ctx), pool); };
  boost::asio::co_spawn(executor_, loop(rpki_, root, workers_), boost::asio::detached);
}

void CentralWiring::build_irr(const std::string& whois_server) {
  irr_ = std::make_shared<policy::IRRValidator>(whois_server, std::make_shared<http::CurlClient>());
}

void CentralWiring::build_admin(const config::OAuthConfig&) { not_built("admin server"); }
void CentralWiring::configure_admin(const AdminSettings&) { not_built("admin server settings"); }
void CentralWiring::start_peer_broadcaster(const base::Context&) { not_built("peer-status broadcaster"); }
void CentralWiring::start_wave_tasks(const base::Context&) { not_built("wave monitor and shared-object sync"); }
bool CentralWiring::start_control_plane(const base::Context&, const ControlPlaneSettings&) {
  not_built("control-plane sync");
  return false;
}
void CentralWiring::register_tavrin_webhook(const std::string&) { not_built("tavrin webhook"); }
void CentralWiring::start_admin_listener(const base::Context&, const std::string&) { not_built("admin listener"); }

}  // namespace cvbgp::cmd

#include "cmd/cv-bgp/central_wiring.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/auth/admin_key_authenticator.hpp"
#include "api/shared_objects/shared_sync_worker.hpp"
#include "base/log.hpp"
#include "cmd/cv-bgp/build_info.hpp"
#include "http/blocking.hpp"
#include "controlplane/client.hpp"
#include "controlplane/syncer.hpp"
#include "http/client.hpp"

namespace cvbgp::cmd {

CentralWiring::CentralWiring(boost::asio::any_io_executor executor, base::WorkerPool& workers,
                             base::WorkerPool& slow_workers, std::shared_ptr<bgp::Server> bgp)
    : executor_(std::move(executor)), workers_(workers), slow_workers_(slow_workers), bgp_(std::move(bgp)) {}

base::Result<void> CentralWiring::add_ibgp_neighbor(const base::Context& ctx, const config::IBGPNeighborConfig& n) {
  return bgp_->add_ibgp_neighbor(ctx, n.ip, n.name, n.description);
}

// --- Legacy Tavrin sync ---------------------------------------------------
void CentralWiring::build_tavrin(const config::TavrinConfig& tavrin) {
  tavrin_client_ =
      std::make_shared<tavrin::Client>(tavrin.endpoint, tavrin.api_key, std::make_shared<http::CurlClient>());
  tavrin_syncer_ = std::make_shared<tavrin::PeerListSyncer>(bgp_, tavrin_client_, tavrin.sync_interval);
}
void CentralWiring::start_tavrin_sync(const base::Context& root) {
  // The client blocks on HTTP: the loop and the report run on the worker pool.
  tavrin_syncer_->start(executor_, workers_, root);
  tavrin_syncer_->start_status_report(executor_, workers_, root);
}
// --- end of the legacy Tavrin sync ------------------------------------------

void CentralWiring::start_rpki(const base::Context& root, const std::string& feed) {
  rpki_ = std::make_shared<policy::RPKIValidator>(feed, std::make_shared<http::CurlClient>());
  // The frame keeps the validator alive for as long as the loop runs.
  auto loop = [](std::shared_ptr<policy::RPKIValidator> v, base::Context ctx,
                 base::WorkerPool& pool) -> boost::asio::awaitable<void> { co_await v->start(std::move(ctx), pool); };
  boost::asio::co_spawn(executor_, loop(rpki_, root, slow_workers_), boost::asio::detached);
}

void CentralWiring::build_irr(const std::string& whois_server) {
  irr_ = std::make_shared<policy::IRRValidator>(whois_server, std::make_shared<http::CurlClient>());
}

void CentralWiring::build_admin(const config::OAuthConfig& oauth) {
  api::Runtime runtime{
      .executor = executor_, .pool = &workers_, .slow_pool = &slow_workers_, .version = std::string(version())};
  runtime.build_time = std::string(build_time());
  runtime.router_pool = router_workers_;
  runtime.session_key_prefix = oauth.session_key_prefix;
  runtime.listener.max_connections_per_address = connections_per_address_;
  admin_ = api::new_server(std::move(runtime), bgp_, tavrin_syncer_, oauth.client_id, oauth.client_secret, oauth.callback_url,
                           oauth.auth_url, oauth.token_url, oauth.userinfo_url);
}

void CentralWiring::configure_admin(const AdminSettings& settings) {
  admin_->set_rpki(rpki_);
  admin_->set_rpki_enforce(settings.rpki_enforce);
  if (settings.with_irr) admin_->set_irr(irr_);
  admin_->set_irr_whois_server(settings.irr_whois_server);
  // self-updater
  if (updater_) admin_->set_updater(updater_);
  admin_->set_tavrin_enabled(settings.tavrin_enabled);
  admin_->set_system_config(settings.config_path, settings.service_name);
  admin_->set_router_write_keys(settings.router_write_keys);
  admin_->set_trusted_proxies(settings.trusted_proxies);
  admin_->set_wave_registry_url(settings.wave_registry_url);
  admin_->set_tavrin_console_url(settings.tavrin_console_url);
}
void CentralWiring::start_peer_broadcaster(const base::Context& ctx) {
  boost::asio::co_spawn(executor_, admin_->events().run_peer_broadcaster(ctx), boost::asio::detached);
}
void CentralWiring::start_wave_tasks(const base::Context& root) {
  admin_->start_wave_monitor(root, api::kWaveMonitorInterval);
  // The background shared-object sync, after the wave monitor; it ends with `root`.
  admin_->shared_sync().start(root);
}
bool CentralWiring::start_control_plane(const base::Context& root, const ControlPlaneSettings& settings) {
  // Admin keys are the control plane's: without this every key is refused.
  admin_->set_machine_auth(std::make_shared<api::MachineAuthenticator>(
      api::MachineAuthenticator::Options{.endpoint = settings.endpoint,
                                         .local_secret = settings.secret,
                                         .key_prefix = settings.admin_key_prefix},
      std::make_shared<http::CurlClient>()));

  controlplane::PopLister pops;
  if (!settings.pinned_pops.empty()) {
    pops = [pinned = settings.pinned_pops] { return pinned; };
  } else {
    std::weak_ptr<api::Server> admin = admin_;
    pops = [admin] {
      auto server = admin.lock();
      return server ? server->live_pops() : std::vector<std::string>{};
    };
  }
  // The admin server lives for the whole process, as does the syncer's loop.
  auto syncer = std::make_shared<controlplane::Syncer>(controlplane::Syncer::Deps{
      .source = std::make_shared<controlplane::Client>(
          controlplane::Client::Options{.base_url = settings.endpoint, .secret = settings.secret},
          std::make_shared<http::CurlClient>()),
      .applier = &admin_->control_plane_applier(),
      .policy = &admin_->control_plane_applier(),
      .waves = &admin_->waves(),
      .pops = std::move(pops),
      .interval = settings.poll_interval});
  admin_->set_control_plane(syncer);
  controlplane::Syncer::start(syncer, executor_, slow_workers_, root);
  return true;
}
// --- Tavrin webhook -----------------------------------------------------------
bool CentralWiring::register_tavrin_webhook(const std::string& signing_key) {
  // Outside every guard: the signature is the route's only protection.
  tavrin_webhook_ = std::make_shared<tavrin::WebhookHandler>(bgp_, tavrin_syncer_, signing_key, root_, workers_);
  admin_->route_table().add(
      api::Access::public_route, http::Verb::post, tavrin::kWebhookPath,
      http::on_pool(slow_workers_, [handler = tavrin_webhook_](http::Request& req) { return handler->handle(req); }),
      http::RouteOptions{.body_limit = tavrin::kWebhookBodyLimit});
  return true;
}
// --- end of the Tavrin webhook ------------------------------------------------
void CentralWiring::start_admin_listener(const base::Context&, const std::string& listen) {
  auto serve = [](std::shared_ptr<api::Server> admin, std::string address) -> boost::asio::awaitable<void> {
    auto served = co_await admin->listen(std::move(address));
    if (!served) base::log::error("Admin API failed", {{"error", served.error()}});
  };
  boost::asio::co_spawn(executor_, serve(admin_, listen), boost::asio::detached);
}

}  // namespace cvbgp::cmd

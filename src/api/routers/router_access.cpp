// From a router record to an SSH session, the router's key pair and its
// onboarding.
#include <filesystem>

#include <fmt/format.h>

#include "api/routers/router_routes.hpp"
#include "base/duration.hpp"
#include "base/log.hpp"
#include "http/blocking.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::api {

namespace {

std::string router_login_user(const store::Router& r) {
  return r.ssh_user.empty() ? std::string(junos::kManagementUser) : r.ssh_user;
}

}  // namespace

// Builds a client from the stored record and leaves connecting to the caller. An unknown id or a
// record without a key path fails before any client is made.
base::Result<RouterRoutes::Access> RouterRoutes::junos_client(std::string_view id) const {
  auto record = d_.store.get(id);
  if (!record) return base::fail("router not found");
  if (record->key_path.empty()) return base::fail("router has no SSH key — generate a key first");
  junos::ClientConfig config{
      .host = record->host,
      .port = record->port == 0 ? 22 : static_cast<int>(record->port),
      .username = router_login_user(*record),
      .key_path = record->key_path,
      .host_key_fp = record->host_key_fp,
  };
  return Access{junos::MX204(std::move(config), record->name, "core"), record};
}

void RouterRoutes::remember_host_key(std::string_view id, const junos::Client& client) const {
  // Only a first contact pins: the store keeps a pin set meanwhile.
  if (d_.store.learn_host_key(id, client.host_key_fp())) d_.save();
}

http::Handler RouterRoutes::on_router_pool(base::WorkerPool& pool, std::function<http::Response(http::Request&)> job) {
  // Pools are told apart by address: a job for any other pool runs there directly, without a lane.
  if (&pool != &d_.router_pool) return http::on_pool(pool, std::move(job));
  return [this, job = std::move(job)](http::Request& req) -> boost::asio::awaitable<http::Response> {
    const std::string id(req.param("id"));
    // The wait for the router's lane happens in the coroutine, before a pool thread is taken, so
    // requests queued for one slow router don't use up the pool. The lane stays held until the job
    // has returned.
    auto held = co_await lanes_.acquire(id, RouterLanes::Clock::now() + kRouterAnswerDeadline);
    if (!held)
      co_return http::error(http::Status::service_unavailable,
                            fmt::format("router {} busy: no turn within {}", id, base::format_duration(kRouterAnswerDeadline)));
    co_return co_await d_.router_pool.run([&job, &req]() -> http::Response { return job(req); });
  };
}

http::Response RouterRoutes::with_router(
    std::string_view id, const std::function<http::Response(junos::MX204&, const store::Router&)>& op) const {
  auto access = junos_client(id);
  if (!access) return http::error(http::Status::bad_request, access.error());
  // Declared before connect() so the client is closed on every way out, a failed connect or a
  // throwing op included. It is destroyed before `access`, whose client it refers to.
  struct Closer {
    junos::Client& client;
    ~Closer() { client.close(); }
  } closer{access->client};
  if (auto c = access->client.connect(); !c) return http::error(http::Status::bad_gateway, c.error());
  // Comes before op, so the key learned on this contact is kept even if the operation then fails.
  remember_host_key(id, access->client);
  return op(access->client, *access->record);
}

base::Result<RouterRoutes::Keygen> RouterRoutes::router_keygen(const store::Router& record, bool force) const {
  std::error_code ec;
  // The recorded pair is reused only if both halves are on record and the private key file is
  // there. A file check that errors counts as absent, which leads to a new pair.
  if (!force && !record.key_path.empty() && !record.public_key.empty() &&
      std::filesystem::exists(record.key_path, ec)) {
    const std::string user = router_login_user(record);
    return Keygen{.pair = {.private_key_path = record.key_path,
                           .public_key = record.public_key,
                           .junos_config = junos::onboarding_text(record.name, user, record.public_key),
                           .username = user},
                  .generated = false};
  }
  auto pair = junos::generate_router_key(d_.key_dir, record.id, record.name);
  if (!pair) return std::unexpected(pair.error());
  // Path, public key and login user change in one update, since the login has to match the key. A
  // failed generation returned above and left the record as it was.
  d_.store.update(record.id, [&](store::Router& r) {
    r.key_path = pair->private_key_path;
    r.public_key = pair->public_key;
    r.ssh_user = pair->username;
    r.updated_at = base::now();
  });
  d_.save();
  return Keygen{.pair = std::move(*pair), .generated = true};
}

base::Result<RouterRoutes::Onboarding> RouterRoutes::onboard_router(std::string_view id) const {
  auto access = junos_client(id);
  if (!access) return std::unexpected(access.error());
  Onboarding out{.health = access->client.health_check(), .record = access->record};
  remember_host_key(id, access->client);
  // An unreachable router is a normal result, not an error: the caller gets the health data with
  // some error text and the record as it was read, and the store's onboarding fields stay
  // unchanged.
  if (!out.health.reachable) {
    if (out.health.error.empty()) out.health.error = "connection failed";
    return out;
  }
  // The returned record replaces the one read before the check, so the caller sees the new fields.
  out.record = d_.store.update(id, [&](store::Router& r) {
    const auto now = base::now();
    r.hostname = out.health.hostname;
    r.model = out.health.model;
    r.version = out.health.version;
    r.is_onboarded = true;
    r.last_seen = now;
    r.updated_at = now;
  });
  d_.save();
  return out;
}

}  // namespace cvbgp::api

// From a router record to an SSH session, the router's key pair and its
// onboarding.
#include "routers/router_access.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "base/time.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::routers {

namespace {

std::string access_login_user(const store::Router& r) {
  return r.ssh_user.empty() ? std::string(junos::kManagementUser) : r.ssh_user;
}

}  // namespace

base::Result<RouterAccess::Access> RouterAccess::junos_client(std::string_view id) const {
  auto record = d_.store.get(id);
  if (!record) return base::fail("router not found");
  if (record->key_path.empty()) return base::fail("router has no SSH key — generate a key first");
  junos::ClientConfig config{
      .host = record->host,
      .port = record->port == 0 ? 22 : static_cast<int>(record->port),
      .username = access_login_user(*record),
      .key_path = record->key_path,
      .host_key_fp = record->host_key_fp,
  };
  return Access{junos::MX204(std::move(config), record->name, "core"), record};
}

void RouterAccess::remember_host_key(std::string_view id, const junos::Client& client) const {
  // Only a first contact pins: the store keeps a pin set meanwhile.
  if (d_.store.learn_host_key(id, client.host_key_fp())) d_.save();
}

std::optional<SessionError> RouterAccess::run_session(
    std::string_view id, const std::function<void(junos::MX204&, const store::Router&)>& op) const {
  auto access = junos_client(id);
  if (!access) return SessionError{.kind = SessionFailure::no_client, .error = access.error()};
  struct Closer {
    junos::Client& client;
    ~Closer() { client.close(); }
  } closer{access->client};
  if (auto c = access->client.connect(); !c) return SessionError{.kind = SessionFailure::connect, .error = c.error()};
  remember_host_key(id, access->client);
  op(access->client, *access->record);
  return std::nullopt;
}

base::Result<RouterAccess::Keygen> RouterAccess::router_keygen(const store::Router& record, bool force) const {
  std::error_code ec;
  if (!force && !record.key_path.empty() && !record.public_key.empty() &&
      std::filesystem::exists(record.key_path, ec)) {
    const std::string user = access_login_user(record);
    return Keygen{.pair = {.private_key_path = record.key_path,
                           .public_key = record.public_key,
                           .junos_config = junos::onboarding_text(record.name, user, record.public_key),
                           .username = user},
                  .generated = false};
  }
  auto pair = junos::generate_router_key(d_.key_dir, record.id, record.name);
  if (!pair) return std::unexpected(pair.error());
  d_.store.update(record.id, [&](store::Router& r) {
    r.key_path = pair->private_key_path;
    r.public_key = pair->public_key;
    r.ssh_user = pair->username;
    r.updated_at = base::now();
  });
  d_.save();
  return Keygen{.pair = std::move(*pair), .generated = true};
}

base::Result<RouterAccess::Onboarding> RouterAccess::onboard_router(std::string_view id) const {
  auto access = junos_client(id);
  if (!access) return std::unexpected(access.error());
  Onboarding out{.health = access->client.health_check(), .record = access->record};
  remember_host_key(id, access->client);
  if (!out.health.reachable) {
    if (out.health.error.empty()) out.health.error = "connection failed";
    return out;
  }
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

}  // namespace cvbgp::routers

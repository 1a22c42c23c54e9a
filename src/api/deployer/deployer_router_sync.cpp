/*
 * Decodes a site report, checks it and merges it into the router store. A caller decodes the
 * request, runs the check over the entire list and only then syncs, since the sync itself
 * validates nothing. The sync matches entries to stored routers by exact host text through a map
 * built once at its start. A match is merged field by field inside the store's update, and
 * anything else becomes a new router with defaults for what the entry leaves out.
 */
#include "api/deployer/deployer_router_sync.hpp"

#include <fmt/format.h>

#include <map>

#include "api/routers/router_requests.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::api {

namespace {

// The site's value replaces a stored one it differs from; empty says nothing.
bool replace_when_given(std::string& stored, const std::string& given) {
  if (given.empty() || given == stored) return false;
  stored = given;
  return true;
}

// A value only fills a field the inventory left empty.
bool fill_when_empty(std::string& stored, const std::string& given) {
  if (!stored.empty() || given.empty()) return false;
  stored = given;
  return true;
}

// Returns whether any field changed, which decides both the updated_at stamp and the count. The
// port is not merged: an entry's port matters only when it creates the router.
bool merge_site_entry(store::Router& r, const DeployerRouterEntry& e) {
  bool changed = replace_when_given(r.platform, e.platform);
  // The call stands left of || so that it runs even when changed is already true; the other way
  // round, the first change would skip the remaining fields.
  changed = replace_when_given(r.model, e.model) || changed;
  changed = replace_when_given(r.serial, e.serial) || changed;
  changed = fill_when_empty(r.name, e.name) || changed;
  changed = fill_when_empty(r.role, e.role) || changed;
  changed = fill_when_empty(r.location, e.location) || changed;
  return changed;
}

store::Router new_site_router(const DeployerRouterEntry& e, base::Time now, std::size_t position) {
  store::Router r;
  // Routers created in one call share the same `now`, so the position keeps their ids apart.
  r.id = fmt::format("rtr-{}-{}", base::unix_nanos(now), position);
  r.name = e.name.empty() ? e.host : e.name;
  r.host = e.host;
  r.port = e.port == 0 ? 22 : e.port;
  r.platform = e.platform.empty() ? "juniper" : e.platform;
  r.model = e.model;
  r.serial = e.serial;
  r.role = e.role.empty() ? "core" : e.role;
  r.location = e.location;
  r.source = "deployer";
  r.ssh_user = std::string(junos::kManagementUser);
  r.created_at = now;
  r.updated_at = now;
  return r;
}

}  // namespace

base::Result<void> decode_json(const base::Json& j, DeployerRouterEntry& out) {
  return base::ObjectReader(j)
      .field("name", out.name)
      .field("host", out.host)
      .field("port", out.port)
      .field("platform", out.platform)
      .field("model", out.model)
      .field("serial", out.serial)
      .field("role", out.role)
      .field("location", out.location)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, DeployerRouterSyncRequest& out) {
  // The optional tells a missing list from an empty one: without the key it stays unset and the
  // request fails, while [] gives a set, empty vector.
  std::optional<std::vector<DeployerRouterEntry>> routers;
  base::ObjectReader reader(j);
  if (auto r = reader.field("routers", routers).finish(); !r) return r;
  if (!routers) return base::fail(base::ObjectReader::required_error("routers"));
  out.routers = std::move(*routers);
  return {};
}

base::Result<void> check_deployer_router_entries(const std::vector<DeployerRouterEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (e.host.empty()) continue;
    // The index counts skipped entries too, so "routers[2]" is the third entry as sent.
    if (auto c = check_router_host(e.host); !c) return base::fail(c.error().wrapf("routers[{}]", i));
    if (auto c = check_router_port(e.port); !c) return base::fail(c.error().wrapf("routers[{}]", i));
  }
  return {};
}

DeployerRouterSyncCounts sync_deployer_routers(routers::RouterStore& store,
                                               const std::vector<DeployerRouterEntry>& entries, base::Time now) {
  std::map<std::string, std::string, std::less<>> by_host;  // host text → router id
  // emplace keeps the first id for a host, so if two stored routers share one, the entry merges
  // into the first listed.
  for (const auto& r : store.list()) by_host.emplace(r->host, r->id);

  DeployerRouterSyncCounts counts;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const auto& e = entries[j];
    if (e.host.empty()) continue;
    if (auto known = by_host.find(e.host); known != by_host.end()) {
      // Merged into the record as stored now, so a change made since the
      // listing (an onboarding, a key) is kept.
      bool changed = false;
      auto stored = store.update(known->second, [&](store::Router& r) {
        changed = merge_site_entry(r, e);
        if (changed) r.updated_at = now;
      });
      // False means the id is no longer in the store, so the entry falls through to creation
      // below.
      if (stored) {
        ++(changed ? counts.updated : counts.unchanged);
        continue;
      }
      by_host.erase(known);  // removed meanwhile: the site's router is new again
    }
    auto r = new_site_router(e, now, j);
    // Must come before the move below, which empties r. It also lets a second entry with this host
    // merge: two identical entries count as one created and one unchanged.
    by_host.emplace(r.host, r.id);
    store.set(std::move(r));
    ++counts.created;
  }
  return counts;
}

}  // namespace cvbgp::api

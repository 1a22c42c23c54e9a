// The field deployer's report of the routers found on site, merged into the
// router inventory: unknown hosts become new routers, known ones only gain
// what they lack or what the site says changed (platform, model, serial).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::api {

struct DeployerRouterEntry {
  std::string name;
  std::string host;  // empty: the entry is skipped
  std::int64_t port = 0;
  std::string platform;
  std::string model;
  std::string serial;
  std::string role;
  std::string location;
};

// {"routers": [...]}: the list is required, an empty one is allowed.
struct DeployerRouterSyncRequest {
  std::vector<DeployerRouterEntry> routers;
};

base::Result<void> decode_json(const base::Json& j, DeployerRouterEntry& out);
base::Result<void> decode_json(const base::Json& j, DeployerRouterSyncRequest& out);

// Every entry with a host must name a host and port an SSH connection may
// use; checked before anything is stored, so a bad entry changes nothing.
base::Result<void> check_deployer_router_entries(const std::vector<DeployerRouterEntry>& entries);

struct DeployerRouterSyncCounts {
  int created = 0;
  int updated = 0;
  int unchanged = 0;
};

// Merges the entries in order, every touched record stamped `now`. A new
// router's id is "rtr-<now in Unix nanoseconds>-<position of its entry>",
// skipped entries counted too; a later entry with the same host updates it.
DeployerRouterSyncCounts sync_deployer_routers(routers::RouterStore& store,
                                               const std::vector<DeployerRouterEntry>& entries, base::Time now);

}  // namespace cvbgp::api

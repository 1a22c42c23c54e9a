// The routes that bring a router to its BGP intent: the sync plan, its
// preview and apply, the live view of the managed groups with adoption of
// hand-made neighbours, and the create-only edge baseline.
//
// All of them read the router over SSH on the router pool; the operations
// below take what a request decoded, so tests can drive them directly.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "routers/router_bgp_store.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

class RouterRoutes;

class RouterSyncRoutes {
 public:
  struct Deps {
    RouterRoutes& routers;
    routers::RouterBGPStore& intents;
    std::function<std::uint32_t()> local_asn;  // the central BGP server's ASN
    // The router-write guard's list; outlives the routes.
    const std::vector<std::string>& write_keys;
  };

  // Every route reads the router over SSH on the context's router pool.
  RouterSyncRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), d_(std::move(deps)) {}

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  struct SyncOptions {
    int minutes = 5;  // already brought into 1..60
    bool auto_confirm = true;
  };
  // Blocking; each answers as its route does.
  http::Response sync_preview(std::string_view router_id);
  http::Response sync_apply(std::string_view router_id, SyncOptions options);
  http::Response live_view(std::string_view router_id);
  http::Response adopt(std::string_view router_id, const std::vector<std::string>& keys);
  http::Response baseline_preview(std::string_view router_id, const std::vector<std::string>& own_v4,
                                  const std::vector<std::string>& own_v6);
  http::Response baseline_apply(std::string_view router_id, int minutes, const std::vector<std::string>& own_v4,
                                const std::vector<std::string>& own_v6);

  // A rollback window of a request: below 1 is 5, above 60 is 60.
  static int clamp_sync_minutes(std::int64_t minutes);

 private:
  const AreaContext& ctx_;
  Deps d_;
};

// Prefixes separated by commas, blanks, tabs or line feeds; none for a text
// that is empty or only blanks.
std::optional<std::vector<std::string>> split_csv(std::string_view text);

}  // namespace cvbgp::api

// The live view of a router's managed BGP groups and the adoption of its
// hand-made neighbours into the intent. Both only read the router.
#include <expected>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/routers/router_bgp_requests.hpp"
#include "api/routers/router_live_text.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_sync_routes.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "routerbgp/adopt.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kLiveNote =
    "sessions in managed groups (UPSTREAM/CUSTOMERS/PEERS). Adopt unmanaged ones before syncing, or the diff will "
    "remove them.";
constexpr std::string_view kAdoptNote = "imported as editable intent entries — review, then Preview & Sync";

// Any group not named here counts as customer, so a new upstream or peer group must be added, or
// its neighbours are adopted as customers.
std::string live_role_of(std::string_view group) {
  if (group == "UPSTREAM" || group == "UPSTREAM6") return "upstream";
  if (group == "PEERS" || group == "PEERS-6") return "peer";
  return "customer";
}

// Every neighbour address of the intent's upstreams and peers.
std::set<std::string, std::less<>> live_managed_ips(const std::optional<routerbgp::Intent>& intent) {
  std::set<std::string, std::less<>> out;
  // Without an intent the set is empty, and live_view then shows every neighbour as unmanaged.
  if (!intent) return out;
  for (const auto& u : intent->upstreams) {
    // An upstream may have just one family; the empty address of the other must not enter the set.
    if (!u.neighbor_v4.empty()) out.insert(u.neighbor_v4);
    if (!u.neighbor_v6.empty()) out.insert(u.neighbor_v6);
  }
  for (const auto& p : intent->peers) {
    out.insert(p.neighbors_v4.begin(), p.neighbors_v4.end());
    out.insert(p.neighbors_v6.begin(), p.neighbors_v6.end());
  }
  return out;
}

// The authentication key itself is left out and shown only as "has_md5". "exports" and "imports"
// are missing, not empty, when the neighbour has none.
base::Json live_row(const routerbgp::LiveNeighbor& n, bool managed) {
  base::Json row{{"key", n.key()}, {"group", n.group},      {"role", live_role_of(n.group)},
                 {"ip", n.ip},     {"peer_asn", n.peer_as}, {"description", n.description}};
  if (!n.exports.empty()) row["exports"] = n.exports;
  if (!n.imports.empty()) row["imports"] = n.imports;
  row["has_md5"] = !n.auth_key.empty();
  row["deactivated"] = n.deactivated;
  row["managed"] = managed;
  return row;
}

// The managed groups and the policy options (for the import lists) as the router has them.
std::expected<routerbgp::LiveConfig, http::Response> live_capture_on(junos::CommandRunner& router) {
  auto text = read_live_trees(router, {"protocols bgp", "policy-options"});
  if (!text) return std::unexpected(std::move(text.error()));
  return routerbgp::parse_display_set(*text);
}

}  // namespace

http::Response RouterSyncRoutes::live_view(std::string_view router_id) {
  return d_.routers.with_router(router_id, [&](junos::MX204& client, const store::Router& r) {
    auto live = live_capture_on(client);
    if (!live) return std::move(live.error());
    const auto managed = live_managed_ips(d_.intents.get(r.id));
    base::Json rows = base::Json::array();
    std::int64_t unmanaged = 0;
    for (const auto* n : routerbgp::live_managed_neighbors(*live)) {
      // Matched by address alone: group and AS number play no part in whether a neighbour counts
      // as managed.
      const bool is_managed = managed.contains(n->ip);
      if (!is_managed) ++unmanaged;
      rows.push_back(live_row(*n, is_managed));
    }
    return http::json(base::Json{{"neighbors", std::move(rows)}, {"unmanaged", unmanaged}, {"note", kLiveNote}});
  });
}

// Takes neighbour keys as live_view shows them, but reads the router again, so a neighbour removed
// since then is reported as unknown. It works in three steps: resolve the keys to (role, ASN)
// pairs, check that the sessions agree, then add the entries in one intent change.
http::Response RouterSyncRoutes::adopt(std::string_view router_id, const std::vector<std::string>& keys) {
  if (keys.empty()) return http::error(http::Status::bad_request, "no neighbors selected");
  return d_.routers.with_router(router_id, [&](junos::MX204& client, const store::Router& r) {
    auto live = live_capture_on(client);
    if (!live) return std::move(live.error());

    // (role, ASN) pairs in the order the request first names them, so a
    // selection naming one ASN in two roles always adopts the same way.
    std::vector<std::pair<std::string, std::uint32_t>> entities;
    for (const auto& key : keys) {
      auto it = live->neighbors.find(key);
      // One bad key refuses the whole selection, before the intent is touched.
      if (it == live->neighbors.end()) return http::error(http::Status::bad_request, "unknown neighbor " + key);
      const auto& n = it->second;
      // The pairs and both adopt functions go by AS number, so a neighbour without one cannot be
      // placed.
      if (n.peer_as == 0)
        return http::error(http::Status::bad_request, fmt::format("neighbor {} has no peer-as; cannot adopt", key));
      // Several neighbours can fold into one pair: AS 64500 in both UPSTREAM and UPSTREAM6 gives
      // ("upstream", 64500) once. Adoption then works from that pair and the live configuration,
      // without knowing which of the sessions was selected.
      std::pair<std::string, std::uint32_t> entity{live_role_of(n.group), n.peer_as};
      if (std::ranges::find(entities, entity) == entities.end()) entities.push_back(std::move(entity));
    }

    std::vector<std::string> adopted;
    // Set by the change, so that this refusal can be told from other failures and answered as a
    // conflict.
    bool disagree = false;
    auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
      // Starts the list afresh, so a repeated run of the change would not report entries twice.
      adopted.clear();
      // A peer carries one key and one state for all its sessions: adopting
      // sessions that differ would change some of them at the next sync.
      std::vector<std::string> splits;
      for (const auto& [role, asn] : entities) {
        // Upstreams, and AS numbers that already have a peer in the intent, are not checked; the
        // loop below would not adopt a peer for them either.
        if (role == "upstream" || intent.find_peer_by_asn(asn)) continue;
        const std::string kind = role == "peer" ? "peer" : "customer";
        auto split = routerbgp::peer_disagreement(*live, asn, kind);
        if (split.empty()) continue;
        std::vector<std::string> names;
        for (const auto* n : split) names.push_back(n->group + " " + n->ip);
        splits.push_back(fmt::format("{} AS{}: {}", kind, asn, fmt::join(names, ", ")));
      }
      // Raised after all pairs were looked at, so one message names every disagreement, and before
      // anything is added to the intent.
      if (!splits.empty()) {
        disagree = true;
        return base::fail(
            "neighbors disagree on authentication key or deactivation ({}); make those sessions agree on the router "
            "first",
            fmt::join(splits, "; "));
      }
      // One time for the whole batch; the AS number at the end of each id keeps entries made
      // together apart.
      const auto now = base::now();
      for (const auto& [role, asn] : entities) {
        if (role == "upstream") {
          // Already in the intent: skipped without an error, so adopting the same selection again
          // is harmless.
          if (intent.find_upstream_by_asn(asn)) continue;
          auto u = routerbgp::adopt_upstream(*live, asn);
          if (!u) continue;
          u->id = fmt::format("ups-{}-{}", base::unix_nanos(now), asn);
          u->created_at = u->updated_at = now;
          // The name must be read before the record is moved into the intent on the next line.
          adopted.push_back("upstream " + u->name);
          intent.upstreams.push_back(std::move(*u));
          continue;
        }
        const std::string kind = role == "peer" ? "peer" : "customer";
        // Also settles one AS number selected as both peer and customer: the role named first is
        // adopted, and the second finds it here. An upstream of the same number does not count, as
        // it is looked up separately.
        if (intent.find_peer_by_asn(asn)) continue;
        auto p = routerbgp::adopt_peer(*live, asn, kind);
        if (!p) continue;
        p->id = fmt::format("peer-{}-{}", base::unix_nanos(now), asn);
        p->created_at = p->updated_at = now;
        adopted.push_back(fmt::format("{} AS{} ({})", kind, asn, p->name));
        intent.peers.push_back(std::move(*p));
      }
      return {};
    };
    auto stored = d_.intents.mutate(r.id, change);
    if (!stored && disagree) return http::error(http::Status::conflict, stored.error());
    if (!stored) return http::bad_request(stored.error());
    ctx_.changed();
    const auto count = static_cast<std::int64_t>(adopted.size());
    // The status is "adopted" even when everything was skipped; "count" is then 0 and "adopted" is
    // null.
    return http::json(base::Json{{"status", "adopted"},
                                 {"adopted", adopted.empty() ? base::Json(nullptr) : base::Json(adopted)},
                                 {"count", count},
                                 {"intent", intent_answer(*stored)},
                                 {"note", kAdoptNote}});
  });
}

}  // namespace cvbgp::api

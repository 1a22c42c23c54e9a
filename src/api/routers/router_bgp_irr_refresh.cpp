// A peer's import lists from its AS-set: the IRR query runs with no lock
// held; the change then finds the peer again and replaces only its "irr"
// entries, so edits made meanwhile survive.
#include <algorithm>

#include "api/routers/router_bgp_requests.hpp"
#include "api/routers/router_bgp_routes.hpp"
#include "base/time.hpp"
#include "policy/irr_irrd_client.hpp"

namespace cvbgp::api {

namespace {

// Drops the old "irr" entries and appends the new ones behind the entries of other sources, which
// keep their order. The AS numbers set the order of the new ones, so the same expansion gives the
// same list.
void router_bgp_replace_irr(std::vector<routerbgp::ImportPrefix>& imports,
                            const std::map<std::uint32_t, std::vector<std::string>>& by_asn,
                            const std::vector<std::uint32_t>& asns) {
  std::erase_if(imports, [](const routerbgp::ImportPrefix& i) { return i.source == "irr"; });
  for (auto asn : asns) {  // ascending
    auto it = by_asn.find(asn);
    // An AS number without prefixes in this family adds nothing; the caller passes the same
    // numbers for both families.
    if (it == by_asn.end()) continue;
    // A prefix found under two AS numbers is added once for each, and the two entries differ in
    // origin.
    for (const auto& prefix : it->second)
      imports.push_back({.prefix = prefix, .max_len = 0, .source = "irr", .origin = "AS" + std::to_string(asn)});
  }
}

}  // namespace

http::Response RouterBGPRoutes::handle_peer_irr_refresh(http::Request& req) {
  const std::string pid(req.param("pid"));
  auto intent = d_.store.get(req.param("id"));
  if (!intent) return http::error(http::Status::not_found, "no BGP intent for this router");
  // Points into the local intent, which therefore has to stay alive until the query has used the
  // AS-set name.
  const auto* peer = intent->find_peer(pid);
  if (!peer) return http::error(http::Status::not_found, "peer not found");
  if (peer->as_set.empty()) return http::error(http::Status::bad_request, "peer has no as_set configured");

  // A client per request: nothing is cached between refreshes.
  policy::IRRDClient client(whois_server_);
  auto expansion = client.expand_as_set(req.context(), peer->as_set);
  // Returns before the change, so a failed query leaves the previous import lists in place.
  if (!expansion) return http::error(http::Status::bad_gateway, "IRR expansion failed: " + expansion.error().message());
  std::vector<std::uint32_t> asns = expansion->asns;
  // Sorted once for both uses: the order of the import entries and the stored as_set_asns.
  std::ranges::sort(asns);

  auto stored = d_.store.mutate(req.param("id"), [&](routerbgp::Intent& in) -> base::Result<void> {
    auto it = std::ranges::find(in.peers, pid, &routerbgp::Peer::id);
    // The peer may have been deleted while the query ran; the change then fails and nothing is
    // announced.
    if (it == in.peers.end()) return base::fail("peer {} not found", pid);
    router_bgp_replace_irr(it->import_v4, expansion->v4, asns);
    router_bgp_replace_irr(it->import_v6, expansion->v6, asns);
    it->as_set_asns = asns;
    it->as_set_last_sync = it->updated_at = base::now();
    return {};
  });
  if (!stored) return http::bad_request(stored.error());
  ctx_.changed();
  const auto* now = stored->find_peer(pid);
  if (!now) return http::error(http::Status::bad_request, "peer " + pid + " not found");
  // "v4" and "v6" count the whole import lists: 2 entries made by hand and 30 from the IRR give
  // 32.
  base::Json answer{
      {"peer", peer_answer(*now)}, {"asns", asns.size()}, {"v4", now->import_v4.size()}, {"v6", now->import_v6.size()}};
  // A truncated expansion has been stored all the same; the warning is the only sign of it in the
  // answer.
  if (expansion->truncated) answer["warning"] = "IRR expansion truncated (AS-SET too large); import list is incomplete";
  return http::json(answer);
}

}  // namespace cvbgp::api

/*
 * Brings a POP's customers and local-preference pair from the control plane into this instance.
 * For customers the order carries the meaning: compare with the stored records, store the new
 * ones, remove what is gone from the edge, save, then push. The local-preference part touches the
 * BGP server and rebuilds policies only when the pair changed. A separate function lists the POPs
 * that have a reachable edge configured.
 */
#include "api/control_plane/control_plane_applier.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

namespace {

// The addresses of `before` that `after` no longer has.
std::vector<std::string> control_plane_lost_addresses(const store::Customer& before, const store::Customer& after) {
  std::vector<std::string> lost;
  for (const std::string& ip : before.neighbor_ips)
    if (std::find(after.neighbor_ips.begin(), after.neighbor_ips.end(), ip) == after.neighbor_ips.end())
      lost.push_back(ip);
  return lost;
}

}  // namespace

base::Result<void> ControlPlaneApplier::apply_pop(const base::Context& ctx, std::string_view pop_code,
                                                  const std::vector<store::Customer>& customers) {
  // Lower case for the edge lookup and the logs; the comparison with stored customers below
  // ignores case anyway.
  const std::string pop = base::to_lower(pop_code);
  const std::optional<bgp::Edge> edge = d_.edges.edge_for_pop(ctx, pop);

  std::set<std::string, std::less<>> given;
  std::vector<store::Customer> shrunk;  // the addresses kept customers lost, as records to remove
  for (const store::Customer& c : customers) {
    given.insert(c.id);
    if (CustomerRecord old = d_.customers.get(c.id)) {
      if (auto lost = control_plane_lost_addresses(*old, c); !lost.empty()) {
        // A copy of the old record cut down to the lost addresses, so the removal below leaves the
        // kept ones alone.
        store::Customer gone = *old;
        gone.neighbor_ips = std::move(lost);
        shrunk.push_back(std::move(gone));
      }
    }
    d_.customers.set(c);
  }

  // Every removal goes before any push, so that an address that moved to
  // another customer of the document is removed first and pushed again after.
  for (const CustomerRecord& stored : d_.customers.list()) {
    // Retires only customers of this POP that the document does not name. An empty document
    // therefore retires all of the POP's customers, and those of other POPs stay.
    if (given.contains(stored->id) || !base::iequals(stored->control_plane_pop(), pop)) continue;
    if (edge) d_.edges.remove_from_edge(*edge, *stored);
    d_.customers.remove(stored->id);
    base::log::info("Control-plane customer retired", {{"customer", stored->id}, {"pop", pop}});
  }
  if (edge)
    for (const store::Customer& c : shrunk) d_.edges.remove_from_edge(*edge, c);

  // Saved before the pushes and before the check for an edge, so the state file gets the document
  // even if no push succeeds.
  d_.save();

  if (!edge) {
    base::log::warn("Control-plane document stored — no edge RR registered for POP yet", {{"pop", pop}});
    return {};
  }
  // One failed push does not stop the rest. A later success does not clear an earlier failure, and
  // a later failure replaces it.
  base::Result<void> last;
  for (const store::Customer& c : customers)
    if (auto pushed = d_.edges.sync_to_edge(*edge, c); !pushed) last = pushed;
  return last;
}

base::Result<void> ControlPlaneApplier::apply_policy(const base::Context& ctx, std::string_view pop,
                                                     const controlplane::Policy& policy) {
  const auto& prefs = policy.local_pref;
  // False means there is nothing to rebuild, which counts as success.
  if (!d_.bgp.set_wave_local_prefs(prefs.wave, prefs.wave_fallback)) return {};
  // Read back from the server, so the log shows the values in force and not those of the document.
  const bgp::WaveLocalPrefs now = d_.bgp.wave_local_prefs();
  base::log::info("Control-plane local-pref tiers changed — rebuilding fabric policies",
                  {{"pop", pop}, {"wave", now.wave}, {"fallback", now.fallback}});
  d_.bgp.rebuild_fabric_policies(ctx, d_.fabrics.copy());
  return {};
}

std::vector<std::string> live_pops(bgp::Server& bgp) {
  auto edges = bgp.list_edges(base::Context::background());
  if (!edges) {
    base::log::error("LivePops: listing edges failed", {{"error", edges.error()}});
    return {};
  }
  std::vector<std::string> pops;
  // An edge without an API address or without a short name is left out: the first cannot be pushed
  // to, the second names no POP.
  for (const bgp::Edge& e : *edges)
    if (!e.api_url.empty() && !e.short_name.empty()) pops.push_back(base::to_lower(e.short_name));
  return pops;
}

}  // namespace cvbgp::api

/*
 * Gathers the configuration generator's input for one end of a wave and finds the inventory router
 * behind an end. The parameters join the end's own fields with the opposite end's loopback and POP
 * and with settings of the whole wave. The overload that takes a BGP server only reads two numbers
 * from it and passes them on.
 */
#include "api/waves/wave_end_params.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

const controlplane::WaveEnd& wave_far_end(const controlplane::Wave& w, const controlplane::WaveEnd& end) {
  // Compares POP names, not object identity, so `end` may be a copy. With a remote POP "FRA", an
  // end at "fra" faces the local end; an end at any other POP faces the remote one.
  return base::iequals(end.pop, w.remote.pop) ? w.local : w.remote;
}

namespace {

// Limits the value instead of letting the cast wrap: with a 32-bit int, 3000000000 becomes
// 2147483647.
int wave_int_clamped(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

junos::WaveEndParams wave_end_params(const controlplane::Wave& w, const controlplane::WaveEnd& end,
                                     std::uint32_t local_asn, std::uint32_t wave_local_pref) {
  const auto& far = wave_far_end(w, end);
  return junos::WaveEndParams{
      .code = w.code,
      .description = w.name,
      .interface = end.interface,
      .address = end.address,
      .isis_metric = wave_int_clamped(w.isis_metric),
      .mpls_mode = w.mpls_mode,
      .local_asn = local_asn,
      .local_loopback = end.backbone_ip,
      .remote_loopback = far.backbone_ip,
      .remote_pop = far.pop,
      .wave_local_pref = wave_int_clamped(wave_local_pref),
      .isis_area = "",
  };
}

junos::WaveEndParams wave_end_params(const bgp::Server& bgp, const controlplane::Wave& w,
                                     const controlplane::WaveEnd& end) {
  return wave_end_params(w, end, bgp.local_asn(), bgp.wave_local_prefs().wave);
}

routers::RouterRecord wave_device(const routers::RouterStore& store, std::string_view host) {
  if (host.empty()) return nullptr;
  std::vector<routers::RouterRecord> matches;
  for (auto& r : store.list())
    if (r->host == host) matches.push_back(std::move(r));
  if (matches.empty()) return nullptr;
  // Sorting makes the choice independent of the store's order, and makes the search below stop at
  // the lowest usable id. Ids compare as text, so "r10" comes before "r2".
  std::ranges::sort(matches, [](const auto& a, const auto& b) { return a->id < b->id; });
  // A single match is returned even if it is not onboarded or has no key, so callers that want to
  // connect must check key_path themselves.
  if (matches.size() == 1) return matches.front();
  auto usable = std::ranges::find_if(matches, [](const auto& r) { return r->is_onboarded && !r->key_path.empty(); });
  const auto& chosen = usable != matches.end() ? *usable : matches.front();
  std::vector<std::string> ids;
  for (const auto& r : matches) ids.push_back(r->id);
  base::log::warn("Several routers share a wave end's host",
                  {{"host", std::string(host)}, {"routers", ids}, {"using", chosen->id}});
  return chosen;
}

}  // namespace cvbgp::api

/*
 * Connects the wave store with the address pools, the BGP server, the save and the event
 * broadcast. Allocation runs inside the store's lock, while binding, saving and broadcasting run
 * after it is released. Live waves decide the backbone addresses of edges, matched by POP without
 * regard to case.
 */
#include "api/waves/wave_service.hpp"

#include <map>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

namespace {

std::vector<bgp::Edge> wave_edges(bgp::Server& bgp) {
  auto edges = bgp.list_edges(base::Context::background());
  if (!edges) return {};
  return std::move(*edges);
}

}  // namespace

WaveAllocator WaveService::allocator() {
  // Runs while the store holds its write lock, so it must use only the records it is given:
  // calling a locking method of the store from here would deadlock. Pools are read on each run, so
  // a change applies to the next allocation.
  return [this](controlplane::Wave& w,
                const std::vector<const WaveRecord*>& others) -> base::Result<std::vector<std::string>> {
    const WaveIPAMPools pools = d_.pools.pools();
    WaveIPUsage usage = collect_wave_ip_usage(others, w.code, wave_edges(d_.bgp));
    return auto_allocate_wave_ips(w, usage, pools);
  };
}

base::Result<StoredWave> WaveService::insert_wave(controlplane::Wave w) {
  return d_.store.insert(std::move(w), allocator(), d_.clock.wall());
}

void WaveService::wave_mutated(const base::Context& ctx, const std::string& code, const std::string& event) {
  // Binding and saving come first, so whoever reacts to the event finds the edges already updated.
  bind_wave_backbone_ips(ctx);
  d_.save();
  d_.broadcast("wave.update", base::Json{{"code", code}, {"event", event}});
}

void WaveService::bind_wave_backbone_ips(const base::Context& ctx) {
  auto edges = d_.bgp.list_edges(ctx);
  if (!edges) return;
  std::map<std::string, std::string> loopbacks;  // POP -> loopback, the last live wave in code order
  for (const auto& r : d_.store.list()) {
    if (r.wave.status != "live") continue;
    for (const auto* end : {&r.wave.local, &r.wave.remote}) {
      if (!end->backbone_ip.empty()) loopbacks[base::to_lower(end->pop)] = end->backbone_ip;
    }
  }
  bool changed = false;
  for (const auto& edge : *edges) {
    auto it = loopbacks.find(base::to_lower(edge.short_name));
    // An edge whose POP has no live wave keeps its address, so taking a wave out of service clears
    // nothing. Equal addresses are skipped to avoid a needless rebuild.
    if (it == loopbacks.end() || it->second.empty() || it->second == edge.backbone_ip) continue;
    if (!d_.bgp.set_edge_backbone_ip(edge.id, it->second)) continue;
    base::log::info("Edge backbone IP bound from control-plane wave",
                    {{"edge", edge.short_name}, {"old", edge.backbone_ip}, {"new", it->second}});
    changed = true;
  }
  if (!changed) return;
  // Done once after all edges are set, not per edge.
  d_.bgp.rebuild_fabric_policies(ctx, d_.fabrics.copy());
  d_.save();
}

base::Result<void> WaveService::apply_waves(const base::Context& ctx, std::string_view pop,
                                            const std::vector<controlplane::Wave>& waves) {
  const std::string key = base::to_lower(pop);
  auto seeded = d_.store.seed(key, waves, d_.clock.wall());
  for (const auto& code : seeded)
    base::log::info("Wave seeded from legacy control-plane document (registry is daemon-owned now)",
                    {{"wave", code}, {"pop", key}});
  // A document that brings no new code costs no binding and no save.
  if (seeded.empty()) return {};
  bind_wave_backbone_ips(ctx);
  d_.save();
  return {};
}

base::Json WaveService::ipam_view() {
  const WaveIPAMPools pools = d_.pools.pools();
  WaveIPUsage usage;
  // The records are pointers into the store and hold only inside the callback; usage has its own
  // strings and can be used afterwards.
  d_.store.read([&](const std::vector<const WaveRecord*>& records) {
    usage = collect_wave_ip_usage(records, "", wave_edges(d_.bgp));
  });
  return wave_ipam_view(usage, pools);
}

}  // namespace cvbgp::api

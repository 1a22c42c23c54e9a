/*
 * Turns a stored wave into instructions for its two sides and keeps its deployment log and status.
 * A plan pairs each end with its far end and gives the device, the configuration commands and the
 * commands that verify the link. Events are stamped and cut to size before they reach the store.
 * The move to live is decided inside a store update, so the test and the write see the same
 * record, and it is announced only after that update.
 */
#include "api/deployer/deployer_waves.hpp"

#include <algorithm>
#include <climits>

#include "api/waves/wave_end_params.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "junos/wave_config.hpp"
#include "junos/wave_switch_config.hpp"

namespace cvbgp::api {

namespace {

// A host with no matching router gives null, so the plan still shows that the device is unknown.
base::Json plan_device(const routers::RouterRecord& r) {
  if (!r) return nullptr;
  return base::Json{{"id", r->id}, {"name", r->name}, {"onboarded", r->is_onboarded}};
}

// Only an address that parses goes into the ping line the tool runs on the
// router: a seeded wave's texts are stored as received.
bool plan_address_ok(std::string_view ip) { return !ip.empty() && base::IpAddress::parse(ip).has_value(); }

base::Json plan_end(const controlplane::Wave& w, const std::string& pop, const controlplane::WaveEnd& end,
                    const routers::RouterStore& routers, std::uint32_t local_asn, std::uint32_t wave_local_pref) {
  const auto& far = wave_far_end(w, end);
  const std::string own_ip = ip_of_ptp(end.address);
  const std::string far_ip = ip_of_ptp(far.address);
  base::Json p = base::Json::object();
  p["pop"] = pop;
  p["router_host"] = end.router;
  p["address"] = end.address;
  p["backbone_ip"] = end.backbone_ip;
  p["vlan_id"] = end.vlan_id;
  p["far_pop"] = base::to_lower(far.pop);
  p["far_address_ip"] = far_ip;
  p["far_backbone_ip"] = far.backbone_ip;
  p["router"] = plan_device(wave_device(routers, end.router));
  // A generation failure is written into this end as an error text instead of failing the plan, so
  // the other end and the verify commands still arrive. The switch part below does the same.
  if (auto lines = junos::generate_wave_config(wave_end_params(w, end, local_asn, wave_local_pref)))
    p["router_commands"] = *lines;
  else
    p["router_error"] = lines.error().message();
  if (!end.switch_host.empty()) {
    p["switch_host"] = end.switch_host;
    p["switch"] = plan_device(wave_device(routers, end.switch_host));
    // A plain cast could wrap a 64-bit id into a believable one: 4294967396 would become 100.
    // Clamping gives 2147483647 instead, which stays out of the VLAN range.
    const int vlan = static_cast<int>(std::clamp<std::int64_t>(end.vlan_id, INT_MIN, INT_MAX));
    if (auto lines = junos::generate_wave_switch_config(w.code, w.name, end.switch_port, end.router_port, vlan))
      p["switch_commands"] = *lines;
    else
      p["switch_error"] = lines.error().message();
  }
  base::Json verify{{"isis", "show isis adjacency"}};
  // Both addresses must parse because both go into the command; otherwise the plan leaves out the
  // ping.
  if (plan_address_ok(own_ip) && plan_address_ok(far_ip))
    verify["ping"] = "ping " + far_ip + " source " + own_ip + " count 3 rapid";
  if (!far.backbone_ip.empty()) verify["ibgp"] = "show bgp summary group CV-BACKBONE";
  p["verify"] = std::move(verify);
  return p;
}

}  // namespace

std::string ip_of_ptp(std::string_view address) {
  const auto slash = address.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::string(address);
  return std::string(address.substr(0, slash));
}

// The limit covers the kept text only; the mark is added on top, so a cut result can be longer
// than the limit.
std::string cut_deploy_text(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // A cut inside a character would leave invalid UTF-8, which neither the
  // answers nor the state file can encode: step back over its continuation
  // bytes (at most three) to the character's first byte.
  std::size_t n = limit;
  // With limit 10 and a two-byte character at bytes 9 and 10, text[10] is a continuation byte, so
  // n steps back to 9 and the whole character is dropped.
  for (int back = 0; n > 0 && back < 3 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n = limit;  // not UTF-8 to begin with
  text.resize(n);
  text += kDeployTruncatedMark;
  return text;
}

base::Json build_wave_plan(const WaveRecord& record, const routers::RouterStore& routers, std::uint32_t local_asn,
                           std::uint32_t wave_local_pref) {
  // An object from the start, so a wave without ends gives {} rather than null.
  base::Json ends = base::Json::object();
  for (const auto& [pop, end] : record.ends())
    ends[pop] = plan_end(record.wave, pop, end, routers, local_asn, wave_local_pref);
  return base::Json{{"wave", record.wave}, {"ends", std::move(ends)}};
}

// Overwrites any time the caller set. Returns the store's answer, which callers read as false when
// the wave is gone.
bool append_deploy_event(WaveStore& store, std::string_view code, WaveDeployEvent event, base::Time now) {
  event.time = now;
  event.message = cut_deploy_text(std::move(event.message), kDeployMessageLimit);
  event.output = cut_deploy_text(std::move(event.output), kDeployOutputLimit);
  return store.append_deploy_event(code, std::move(event));
}

bool maybe_go_live(WaveService& waves, const base::Context& ctx, const std::string& code, base::Time now) {
  bool moved = false;
  waves.store().update(code, [&](WaveRecord& r) {
    // Tested on the record inside the update, so a status changed since the caller's last read is
    // respected. A second call finds "live", changes nothing and returns false.
    if (r.wave.status != "turning_up" || r.health.state != "up") return;
    r.wave.status = "live";
    r.updated_at = now;
    moved = true;
  });
  // Also reached when the code is unknown and the callback never ran, so nothing is announced for
  // a removed wave.
  if (!moved) return false;
  base::log::info("Wave verified up by control probe \u2014 now live", {{"wave", code}});
  waves.wave_mutated(ctx, code, "status:live");
  return true;
}

}  // namespace cvbgp::api

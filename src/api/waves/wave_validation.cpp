/*
 * Brings a wave definition into its stored form and checks it, stopping at the first failure. A
 * field is normalised before it is checked, so the checks, the registry and the generators see the
 * same trimmed, lower-cased and defaulted values. A refused wave may already be partly changed.
 */
#include "api/waves/wave_validation.hpp"

#include <algorithm>
#include <string>

#include "api/fixed_tables.hpp"
#include "base/ascii.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::api {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 and count as a
// control character, while as 195 it passes.
bool wave_has_control(std::string_view s) {
  return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Fields that end up in router and switch lines: no control character may
// end the line early.
base::Result<void> wave_line_fields_ok(const controlplane::Wave& w) {
  auto check = [](std::string_view field, std::string_view v) -> base::Result<void> {
    if (wave_has_control(v)) return base::fail("{} must not contain control characters", field);
    return {};
  };
  if (auto r = check("name", w.name); !r) return r;
  for (const auto* end : {&w.local, &w.remote}) {
    // The first element spells out the pair type so that the braced ones after it can follow. The
    // code and the POPs are absent because validate_wave() checks them itself.
    for (auto [field, value] : {std::pair<std::string_view, std::string_view>{"router", end->router},
                                {"interface", end->interface},
                                {"address", end->address},
                                {"backboneIp", end->backbone_ip},
                                {"switch", end->switch_host},
                                {"switchPort", end->switch_port},
                                {"routerPort", end->router_port}}) {
      if (auto r = check(field, value); !r) return r;
    }
  }
  return {};
}

}  // namespace

base::Result<void> validate_wave(controlplane::Wave& w) {
  w.code = base::to_lower(base::trim_space(w.code));
  if (w.code.empty()) return base::fail("code is required (e.g. \"hou-kc\")");
  constexpr std::string_view kSlug = "code must be a short slug without spaces or slashes";
  if (w.code.find_first_of(" \t/\\") != std::string::npos) return base::fail("{}", kSlug);
  // The generators use the code in configuration names.
  if (!junos::check_name("wave code", w.code)) return base::fail("{}", kSlug);
  if (w.name.empty()) w.name = w.code;
  if (w.status.empty()) w.status = "planned";
  if (std::ranges::find(wave_statuses(), w.status) == wave_statuses().end())
    return base::fail("status must be one of planned, turning_up, live, decommissioned");
  w.local.pop = base::to_lower(base::trim_space(w.local.pop));
  w.remote.pop = base::to_lower(base::trim_space(w.remote.pop));
  if (w.local.pop.empty() || w.remote.pop.empty()) return base::fail("both ends need a POP code");
  // Compared after lower-casing, so "HOU" and "hou" are one POP. A turn-up picks its end by POP,
  // which needs the two to differ.
  if (w.local.pop == w.remote.pop) return base::fail("a wave connects two different POPs");
  for (const auto& pop : {w.local.pop, w.remote.pop}) {
    if (wave_has_control(pop)) return base::fail("pop must not contain control characters");
  }
  // Zero and negative values count as not given and become 10 instead of an error.
  if (w.capacity_gbps <= 0) w.capacity_gbps = 10;
  if (w.isis_metric <= 0) w.isis_metric = 10;
  if (w.mpls_mode.empty()) w.mpls_mode = "ldp";
  if (w.mpls_mode != "ldp" && w.mpls_mode != "sr") return base::fail("mplsMode must be \"ldp\" or \"sr\"");
  for (const auto* end : {&w.local, &w.remote}) {
    if (end->vlan_id < 0 || end->vlan_id > 4094)
      return base::fail("{} handoff VLAN {} out of range (1-4094, 0 = auto)", end->pop, end->vlan_id);
  }
  return wave_line_fields_ok(w);
}

}  // namespace cvbgp::api

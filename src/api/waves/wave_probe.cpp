/*
 * Works out a wave's health by splitting three router listings into lines and fields and testing
 * fields by position. Each flag is settled by the first line that passes its test, and the state
 * is then chosen from the flags and whether a far loopback was given. Nothing is kept between
 * calls.
 */
#include "api/waves/wave_probe.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "base/ascii.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::api {

namespace {

// Whether some line of `text` has at least `min_fields` fields and passes `match`.
bool wave_probe_any_line(std::string_view text, std::size_t min_fields,
                         const std::function<bool(const std::vector<std::string_view>&)>& match) {
  // The matchers index fields without checking, so min_fields must cover the highest index they
  // use.
  for (auto line : junos::split_lines(text)) {
    auto fields = junos::split_fields(line);
    if (fields.size() >= min_fields && match(fields)) return true;
  }
  return false;
}

bool wave_probe_is_unit_of(std::string_view name, std::string_view interface) {
  // With interface "ae1", "ae1.0" is a unit but "ae10.0" is not, since its next character is "0".
  // The size test comes first to keep that index in range.
  return name.size() > interface.size() && name.starts_with(interface) && name[interface.size()] == '.';
}

}  // namespace

bool is_rib_counts(std::string_view field) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto slash = field.find('/', start);
    const auto part = field.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "5/4/4/0" gives four parts and passes; "5/4//0" and "5/4/4/" both fail here on an empty
    // part.
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
    ++parts;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts == 4;
}

WaveHealth eval_wave_probe(std::string_view interface, std::string_view far_loopback, std::string_view interface_text,
                           std::string_view isis_text, std::string_view bgp_text) {
  WaveHealth h;
  h.iface_up = !interface.empty() && wave_probe_any_line(interface_text, 3, [&](const auto& f) {
    return (f[0] == interface || wave_probe_is_unit_of(f[0], interface)) && f[1] == "up" && f[2] == "up";
  });
  // Only a unit name counts here, whereas the interface test above also takes the bare name.
  h.isis_up = !interface.empty() && wave_probe_any_line(isis_text, 4, [&](const auto& f) {
    return wave_probe_is_unit_of(f[0], interface) && base::iequals(f[3], "up");
  });
  if (!far_loopback.empty()) {
    h.ibgp_up = wave_probe_any_line(bgp_text, 2, [&](const auto& f) {
      if (f[0] != far_loopback) return false;
      return std::any_of(f.begin() + 1, f.end(),
                         [](std::string_view x) { return x.starts_with("Establ") || is_rib_counts(x); });
    });
  }
  const bool want_ibgp = !far_loopback.empty();
  if (h.iface_up && h.isis_up && (!want_ibgp || h.ibgp_up)) {
    h.state = "up";
  } else if (want_ibgp && h.ibgp_up && !h.isis_up) {
    // Tested before "degraded", so an interface that is up with iBGP but no IS-IS is a zombie.
    h.state = "zombie";
    h.error = std::string(kWaveZombieAdvice);
  } else if (h.iface_up) {
    h.state = "degraded";
  } else {
    h.state = "down";
  }
  return h;
}

}  // namespace cvbgp::api

#include "junos/wave_config.hpp"

#include <fmt/format.h>

#include "junos/internal/line_values.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::junos {
namespace {

std::string_view without_host_length(std::string_view s) {
  if (s.ends_with("/32")) s.remove_suffix(3);
  return s;
}

// The iBGP part; nothing when it is not wanted or the local loopback is no
// IPv4 address. Values that would reach a line unchecked fail instead.
base::Result<Lines> generate_wave_ibgp(const WaveEndParams& p) {
  std::string_view local = without_host_length(p.local_loopback);
  std::string_view remote = without_host_length(p.remote_loopback);
  if (local.empty() || remote.empty() || p.local_asn == 0) return Lines{};
  auto lines = backbone_loopback_commands(local, p.isis_area);
  if (!lines) return Lines{};
  auto group = backbone_ibgp_group_commands(kBackboneGroup, p.local_asn, local, p.wave_local_pref);
  if (!group) return base::fail(group.error());
  lines->insert(lines->end(), group->begin(), group->end());
  lines->push_back(fmt::format("set protocols bgp group {} description {}", kBackboneGroup,
                               *quote(fmt::format("CV backbone iBGP over wave {}", p.code))));
  auto neighbor = backbone_ibgp_neighbor_command(
      kBackboneGroup, remote,
      fmt::format("{} {} ({})", kBackboneGroup, p.code, p.remote_pop.empty() ? "far end" : p.remote_pop));
  if (!neighbor) return base::fail(neighbor.error().wrap("remote end"));
  lines->push_back(std::move(*neighbor));
  return lines;
}

base::Result<void> check_values(const WaveEndParams& p) {
  if (auto ok = check_name("wave code", p.code); !ok) return base::fail(ok.error());
  if (auto ok = check_interface(p.interface); !ok) return base::fail(ok.error());
  if (auto ok = internal::check_ipv4_with_length("point-to-point address", p.address); !ok) return ok;
  if (p.interface.find('.') != std::string::npos)
    return base::fail("interface {:?} must be a physical interface, without a unit", p.interface);
  // A bad area fails here rather than quietly dropping the iBGP lines.
  if (!p.isis_area.empty()) return internal::check_isis_area(p.isis_area);
  return {};
}

}  // namespace

base::Result<Lines> generate_wave_config(const WaveEndParams& p) {
  if (p.interface.empty()) return base::fail("wave {}: no interface configured for this end", p.code);
  if (p.address.empty()) return base::fail("wave {}: no point-to-point address configured for this end", p.code);
  if (auto ok = check_values(p); !ok) return base::fail(ok.error().wrapf("wave {}", p.code));

  auto description = quote(p.description.empty() ? "CV backbone wave " + p.code : p.description);
  if (!description) return base::fail(description.error().wrapf("wave {}: description", p.code));
  const std::string& i = p.interface;
  Lines lines{
      fmt::format("set interfaces {} description {}", i, *description),
      fmt::format("set interfaces {} mtu 9192", i),
      fmt::format("set interfaces {} unit 0 family inet address {}", i, p.address),
  };
  // The IS-IS and MPLS lines are those of any backbone interface; the
  // interface is physical, so its unit 0 is the one they name.
  auto isis = isis_interface_commands(i, p.isis_metric, p.mpls_mode);
  if (!isis) return base::fail(isis.error().wrapf("wave {}", p.code));
  lines.insert(lines.end(), isis->begin(), isis->end());
  auto ibgp = generate_wave_ibgp(p);
  if (!ibgp) return base::fail(ibgp.error().wrapf("wave {}", p.code));
  lines.insert(lines.end(), ibgp->begin(), ibgp->end());
  return lines;
}

}  // namespace cvbgp::junos

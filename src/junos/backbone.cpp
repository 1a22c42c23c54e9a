#include "junos/backbone.hpp"

#include <fmt/format.h>

#include "base/ip.hpp"
#include "junos/internal/line_values.hpp"
#include "junos/internal/set_fields.hpp"
#include "junos/isis.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::junos {
namespace {

struct Unit {
  std::string physical;  // P
  std::string logical;   // U, P with ".0"
};

// P is the trimmed interface without one trailing ".0"; U is P with ".0".
Unit unit_zero(std::string_view interface) {
  std::string_view p = internal::trim(interface);
  if (p.ends_with(".0")) p.remove_suffix(2);
  return {std::string(p), std::string(p) + ".0"};
}

}  // namespace

base::Result<void> decode_json(const base::Json& j, ISISInterfaceParams& out) {
  return base::ObjectReader(j)
      .field("interface", out.interface)
      .field("metric", out.metric)
      .field("mpls_mode", out.mpls_mode)
      .finish();
}

base::Result<Lines> backbone_loopback_commands(std::string_view loopback, std::string_view area) {
  std::string_view lo = internal::trim(loopback);
  if (lo.ends_with("/32")) lo.remove_suffix(3);
  if (area.empty()) area = kDefaultISISArea;
  auto net = isis_net(lo, area);
  if (!net) return base::fail(net.error());
  if (auto ok = internal::check_isis_area(area); !ok) return base::fail(ok.error());
  // Written in dotted-quad form, also when it was given IPv4-mapped.
  auto ip = base::IpAddress::parse(lo);
  std::string v4 = ip->is_v4() ? ip->to_string() : base::IpAddress::v4(ip->data() + 12).to_string();
  return Lines{
      fmt::format("set interfaces lo0 unit 0 family inet address {}/32", v4),
      fmt::format("set interfaces lo0 unit 0 family iso address {}", *net),
      "set protocols isis interface lo0.0 passive",
      "set protocols isis level 1 disable",
      "set protocols isis level 2 wide-metrics-only",
  };
}

base::Result<Lines> isis_interface_commands(std::string_view interface, int metric, std::string_view mpls_mode) {
  if (internal::trim(interface).empty()) return base::fail("isis interface: interface name required");
  auto [p, u] = unit_zero(interface);
  if (auto ok = check_interface(p); !ok) return base::fail(ok.error().wrap("isis interface"));
  if (metric <= 0) metric = 10;
  return Lines{
      fmt::format("set interfaces {} unit 0 family iso", p),
      fmt::format("set interfaces {} unit 0 family mpls", p),
      fmt::format("set protocols isis interface {} point-to-point", u),
      fmt::format("set protocols isis interface {} level 2 metric {}", u, metric),
      fmt::format("set protocols isis interface {} bfd-liveness-detection minimum-interval 300", u),
      fmt::format("set protocols isis interface {} bfd-liveness-detection multiplier 3", u),
      fmt::format("set protocols mpls interface {}", u),
      mpls_mode == "sr"
          ? std::string("set protocols isis source-packet-routing srgb start-label 16000 index-range 8000")
          : fmt::format("set protocols ldp interface {}", u),
  };
}

base::Result<Lines> isis_interface_remove_commands(std::string_view interface) {
  // An empty name would delete whole hierarchies; it is refused like any bad name.
  auto [p, u] = unit_zero(interface);
  if (auto ok = check_interface(p); !ok) return base::fail(ok.error().wrap("isis interface"));
  return Lines{
      fmt::format("delete protocols isis interface {}", u),
      fmt::format("delete protocols ldp interface {}", u),
      fmt::format("delete protocols mpls interface {}", u),
      fmt::format("delete interfaces {} unit 0 family iso", p),
      fmt::format("delete interfaces {} unit 0 family mpls", p),
  };
}

base::Result<Lines> backbone_ibgp_group_commands(std::string_view group, std::uint32_t local_asn,
                                                 std::string_view local_address, int local_pref) {
  if (group.empty()) group = kBackboneGroup;
  if (local_pref <= 0) local_pref = 200;
  if (auto ok = check_name("BGP group", group); !ok) return base::fail(ok.error());
  if (auto ok = internal::check_address("local address", local_address); !ok) return base::fail(ok.error());
  return Lines{
      fmt::format("set routing-options autonomous-system {}", local_asn),
      fmt::format("set protocols bgp group {} type internal", group),
      fmt::format("set protocols bgp group {} local-address {}", group, local_address),
      fmt::format("set protocols bgp group {} family inet unicast", group),
      fmt::format("set protocols bgp group {} family inet6 unicast", group),
      fmt::format("set protocols bgp group {} graceful-restart", group),
      fmt::format("set protocols bgp group {} import CV-BACKBONE-IMPORT", group),
      fmt::format("set protocols bgp group {} export CV-BACKBONE-EXPORT", group),
      fmt::format("set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then local-preference {}",
                  local_pref),
      "set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term BGP from protocol bgp",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term BGP then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DIRECT from protocol direct",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DIRECT then accept",
      "set policy-options policy-statement CV-BACKBONE-EXPORT term DEFAULT then reject",
  };
}

base::Result<std::string> backbone_ibgp_neighbor_command(std::string_view group, std::string_view neighbor,
                                                         std::string_view description) {
  if (auto ok = check_name("BGP group", group); !ok) return base::fail(ok.error());
  if (auto ok = internal::check_address("neighbor address", neighbor); !ok) return base::fail(ok.error());
  if (description.empty()) return fmt::format("set protocols bgp group {} neighbor {}", group, neighbor);
  auto quoted = quote(description);
  if (!quoted) return base::fail(quoted.error().wrap("neighbor description"));
  return fmt::format("set protocols bgp group {} neighbor {} description {}", group, neighbor, *quoted);
}

}  // namespace cvbgp::junos

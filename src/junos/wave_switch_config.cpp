#include "junos/wave_switch_config.hpp"

#include <fmt/format.h>

#include <string>

#include "junos/internal/line_values.hpp"

namespace cvbgp::junos {

base::Result<Lines> generate_wave_switch_config(std::string_view code, std::string_view description,
                                                std::string_view wave_port, std::string_view router_port, int vlan) {
  if (wave_port.empty()) return base::fail("wave {}: no wave-facing switch port configured", code);
  if (router_port.empty()) return base::fail("wave {}: no router-facing switch port configured", code);
  if (wave_port == router_port) return base::fail("wave {}: wave and router switch ports are the same ({})", code, wave_port);
  if (vlan < 1 || vlan > 4094) return base::fail("wave {}: vlan {} out of range (1-4094)", code, vlan);
  for (auto check : {internal::check_name("wave code", code), internal::check_interface(wave_port),
                     internal::check_interface(router_port), internal::check_quoted("description", description)}) {
    if (!check) return base::fail(check.error().wrapf("wave {}", code));
  }

  const std::string d = description.empty() ? fmt::format("CV backbone wave {}", code) : std::string(description);
  const std::string v = fmt::format("cv-wave-{}", code);
  Lines lines{
      fmt::format("set vlans {} description \"{}\"", v, d),
      fmt::format("set vlans {} vlan-id {}", v, vlan),
  };
  const std::pair<std::string_view, std::string_view> ports[] = {{wave_port, "carrier handoff"},
                                                                  {router_port, "to router"}};
  for (const auto& [port, role] : ports) {
    lines.push_back(fmt::format("set interfaces {} description \"{} \u2014 {}\"", port, d, role));
    lines.push_back(fmt::format("set interfaces {} mtu 9216", port));
    lines.push_back(fmt::format("set interfaces {} unit 0 family ethernet-switching interface-mode access", port));
    lines.push_back(fmt::format("set interfaces {} unit 0 family ethernet-switching vlan members {}", port, v));
  }
  return lines;
}

}  // namespace cvbgp::junos

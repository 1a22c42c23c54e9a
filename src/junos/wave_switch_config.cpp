#include "junos/wave_switch_config.hpp"

#include <fmt/format.h>

#include <string>

#include "junos/quoting.hpp"

namespace cvbgp::junos {

base::Result<Lines> generate_wave_switch_config(std::string_view code, std::string_view description,
                                                std::string_view wave_port, std::string_view router_port, int vlan) {
  if (wave_port.empty()) return base::fail("wave {}: no wave-facing switch port configured", code);
  if (router_port.empty()) return base::fail("wave {}: no router-facing switch port configured", code);
  if (wave_port == router_port)
    return base::fail("wave {}: wave and router switch ports are the same ({})", code, wave_port);
  if (vlan < 1 || vlan > 4094) return base::fail("wave {}: vlan {} out of range (1-4094)", code, vlan);
  for (auto check : {check_name("wave code", code), check_interface(wave_port), check_interface(router_port)}) {
    if (!check) return base::fail(check.error().wrapf("wave {}", code));
  }
  const std::string d = description.empty() ? fmt::format("CV backbone wave {}", code) : std::string(description);
  auto quoted = quote(d);
  if (!quoted) return base::fail(quoted.error().wrapf("wave {}: description", code));
  const std::string v = fmt::format("cv-wave-{}", code);
  Lines lines{
      fmt::format("set vlans {} description {}", v, *quoted),
      fmt::format("set vlans {} vlan-id {}", v, vlan),
  };
  const std::pair<std::string_view, std::string_view> ports[] = {{wave_port, "carrier handoff"},
                                                                 {router_port, "to router"}};
  for (const auto& [port, role] : ports) {
    lines.push_back(
        fmt::format("set interfaces {} description {}", port, *quote(fmt::format("{} \u2014 {}", d, role))));
    lines.push_back(fmt::format("set interfaces {} mtu 9216", port));
    lines.push_back(fmt::format("set interfaces {} unit 0 family ethernet-switching interface-mode access", port));
    lines.push_back(fmt::format("set interfaces {} unit 0 family ethernet-switching vlan members {}", port, v));
  }
  return lines;
}

}  // namespace cvbgp::junos

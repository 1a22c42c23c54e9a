#include "junos/wave_switch_config.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(GenerateWaveSwitchConfig, VlanAndBothPorts) {
  auto got = generate_wave_switch_config("W7", "", "xe-0/0/10", "xe-0/0/11", 3001);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Lines{
                      R"(set vlans cv-wave-W7 description "CV backbone wave W7")",
                      "set vlans cv-wave-W7 vlan-id 3001",
                      "set interfaces xe-0/0/10 description \"CV backbone wave W7 \u2014 carrier handoff\"",
                      "set interfaces xe-0/0/10 mtu 9216",
                      "set interfaces xe-0/0/10 unit 0 family ethernet-switching interface-mode access",
                      "set interfaces xe-0/0/10 unit 0 family ethernet-switching vlan members cv-wave-W7",
                      "set interfaces xe-0/0/11 description \"CV backbone wave W7 \u2014 to router\"",
                      "set interfaces xe-0/0/11 mtu 9216",
                      "set interfaces xe-0/0/11 unit 0 family ethernet-switching interface-mode access",
                      "set interfaces xe-0/0/11 unit 0 family ethernet-switching vlan members cv-wave-W7",
                  }));
  auto described = generate_wave_switch_config("W7", "Carrier X circuit 42", "xe-0/0/10", "xe-0/0/11", 1);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ((*described)[0], R"(set vlans cv-wave-W7 description "Carrier X circuit 42")");
  EXPECT_EQ((*described)[1], "set vlans cv-wave-W7 vlan-id 1");
  EXPECT_TRUE(generate_wave_switch_config("W7", "", "xe-0/0/10", "xe-0/0/11", 4094).has_value());
}

TEST(GenerateWaveSwitchConfig, Checks) {
  struct Case {
    const char* wave_port;
    const char* router_port;
    int vlan;
    const char* description;
    const char* want;
  };
  const Case cases[] = {
      {"", "", 3001, "", "wave W7: no wave-facing switch port configured"},
      {"", "xe-0/0/11", 3001, "", "wave W7: no wave-facing switch port configured"},
      {"xe-0/0/10", "", 0, "", "wave W7: no router-facing switch port configured"},
      {"xe-0/0/10", "xe-0/0/10", 0, "", "wave W7: wave and router switch ports are the same (xe-0/0/10)"},
      {"xe-0/0/10", "xe-0/0/11", 0, "", "wave W7: vlan 0 out of range (1-4094)"},
      {"xe-0/0/10", "xe-0/0/11", 4095, "", "wave W7: vlan 4095 out of range (1-4094)"},
      {"xe-0/0/10", "xe-0/0/11", -1, "", "wave W7: vlan -1 out of range (1-4094)"},
      {"xe-0/0/10 mtu 1", "xe-0/0/11", 3001, "", "wave W7: invalid interface name"},
      {"xe-0/0/10", "xe-0/0/11\nset x", 3001, "", "wave W7: invalid interface name"},
      {"xe-0/0/10", "xe-0/0/11", 3001, "a\nb", "wave W7: description: invalid text"},
  };
  for (const auto& c : cases) {
    auto got = generate_wave_switch_config("W7", c.description, c.wave_port, c.router_port, c.vlan);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
  }
  auto code = generate_wave_switch_config("W7 x", "", "xe-0/0/10", "xe-0/0/11", 3001);
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().message().starts_with("wave W7 x: invalid wave code")) << code.error().message();
}

}  // namespace
}  // namespace cvbgp::junos

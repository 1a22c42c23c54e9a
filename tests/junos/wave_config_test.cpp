#include "junos/wave_config.hpp"

#include <gtest/gtest.h>

#include "support/backbone_group_lines.hpp"
#include "wave_example.hpp"

namespace cvbgp::junos {
namespace {

TEST(GenerateWaveConfig, CompleteRouterEnd) {
  auto got = generate_wave_config(test_waves::w7());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  Lines want = {
      R"(set interfaces et-0/0/2 description "CV backbone wave W7")",
      "set interfaces et-0/0/2 mtu 9192",
      "set interfaces et-0/0/2 unit 0 family inet address 10.254.0.0/31",
      "set interfaces et-0/0/2 unit 0 family iso",
      "set interfaces et-0/0/2 unit 0 family mpls",
      "set protocols isis interface et-0/0/2.0 point-to-point",
      "set protocols isis interface et-0/0/2.0 level 2 metric 10",
      "set protocols isis interface et-0/0/2.0 bfd-liveness-detection minimum-interval 300",
      "set protocols isis interface et-0/0/2.0 bfd-liveness-detection multiplier 3",
      "set protocols mpls interface et-0/0/2.0",
      "set protocols ldp interface et-0/0/2.0",
      "set interfaces lo0 unit 0 family inet address 10.255.0.1/32",
      "set interfaces lo0 unit 0 family iso address 49.0001.0102.5500.0001.00",
      "set protocols isis interface lo0.0 passive",
      "set protocols isis level 1 disable",
      "set protocols isis level 2 wide-metrics-only",
  };
  auto group = test::backbone_group_lines(65550, "10.255.0.1");
  want.insert(want.end(), group.begin(), group.end());
  want.push_back(R"(set protocols bgp group CV-BACKBONE description "CV backbone iBGP over wave W7")");
  want.push_back(R"x(set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description "CV-BACKBONE W7 (AMS1)")x");
  EXPECT_EQ(*got, want);
}

TEST(GenerateWaveConfig, Variants) {
  auto sr = test_waves::w7();
  sr.mpls_mode = "sr";
  sr.isis_metric = 40;
  sr.description = "Leased wave to AMS1";
  sr.wave_local_pref = 300;
  sr.isis_area = "49.0002";
  auto got = generate_wave_config(sr);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 33u);
  EXPECT_EQ((*got)[0], R"(set interfaces et-0/0/2 description "Leased wave to AMS1")");
  EXPECT_EQ((*got)[6], "set protocols isis interface et-0/0/2.0 level 2 metric 40");
  EXPECT_EQ((*got)[10], "set protocols isis source-packet-routing srgb start-label 16000 index-range 8000");
  for (const auto& line : *got) EXPECT_EQ(line.find("ldp"), std::string::npos) << line;
  EXPECT_EQ((*got)[12], "set interfaces lo0 unit 0 family iso address 49.0002.0102.5500.0001.00");
  EXPECT_EQ((*got)[24], "set policy-options policy-statement CV-BACKBONE-IMPORT term WAVE then local-preference 300");

  auto far = test_waves::w7();
  far.remote_pop = "";
  got = generate_wave_config(far);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->back(),
            R"x(set protocols bgp group CV-BACKBONE neighbor 10.255.0.2 description "CV-BACKBONE W7 (far end)")x");
}

TEST(GenerateWaveConfig, WithoutIBGP) {
  auto no_asn = test_waves::w7();
  no_asn.local_asn = 0;
  auto no_local = test_waves::w7();
  no_local.local_loopback = "";
  auto no_remote = test_waves::w7();
  no_remote.remote_loopback = "/32";
  auto v6_local = test_waves::w7();
  v6_local.local_loopback = "2001:db8::1";
  auto name_local = test_waves::w7();
  name_local.local_loopback = "core1";
  for (const auto& p : {no_asn, no_local, no_remote, v6_local, name_local}) {
    auto got = generate_wave_config(p);
    ASSERT_TRUE(got.has_value()) << p.local_loopback << ": " << got.error().message();
    EXPECT_EQ(got->size(), 11u) << p.local_loopback << "/" << p.remote_loopback;
  }
}

TEST(GenerateWaveConfig, Refusals) {
  struct Case {
    const char* name;
    void (*change)(WaveEndParams&);
    const char* want;  // start of the message
  };
  const Case cases[] = {
      {"no interface", [](WaveEndParams& p) { p.interface = "", p.address = ""; },
       "wave W7: no interface configured for this end"},
      {"no address", [](WaveEndParams& p) { p.address = ""; },
       "wave W7: no point-to-point address configured for this end"},
      {"interface with a command", [](WaveEndParams& p) { p.interface = "et-0/0/2 mtu 1500"; },
       "wave W7: invalid interface name"},
      {"interface with a unit", [](WaveEndParams& p) { p.interface = "et-0/0/2.0"; },
       "wave W7: interface \"et-0/0/2.0\" must be a physical interface"},
      {"address without length", [](WaveEndParams& p) { p.address = "10.254.0.0"; },
       "wave W7: invalid point-to-point address"},
      {"address with a command", [](WaveEndParams& p) { p.address = "10.254.0.0/31\nset system"; },
       "wave W7: invalid point-to-point address"},
      {"IPv6 address", [](WaveEndParams& p) { p.address = "2001:db8::/127"; },
       "wave W7: invalid point-to-point address"},
      {"description line break", [](WaveEndParams& p) { p.description = "x\nset system services telnet"; },
       "wave W7: description: invalid text"},
      {"remote POP line break", [](WaveEndParams& p) { p.remote_pop = "AMS1\"\nset x"; }, "wave W7: remote end"},
      {"remote loopback not an address", [](WaveEndParams& p) { p.remote_loopback = "10.255.0.2 passive"; },
       "wave W7: remote end: invalid neighbor address"},
      {"bad area", [](WaveEndParams& p) { p.isis_area = "49.0001 x"; }, "wave W7: invalid IS-IS area"},
      {"code with a space", [](WaveEndParams& p) { p.code = "W7 x"; }, "wave W7 x: invalid wave code"},
  };
  for (const auto& c : cases) {
    auto p = test_waves::w7();
    c.change(p);
    auto got = generate_wave_config(p);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.name << ": " << got.error().message();
  }
}

}  // namespace
}  // namespace cvbgp::junos

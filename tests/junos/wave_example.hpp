// The wave W7 of the tests: et-0/0/2 with 10.254.0.0/31, AS 65550, loopbacks
// 10.255.0.1 (here) and 10.255.0.2 (AMS1).
#pragma once

#include "junos/wave_config.hpp"

namespace cvbgp::junos::test_waves {

inline WaveEndParams w7() {
  WaveEndParams p;
  p.code = "W7";
  p.interface = "et-0/0/2";
  p.address = "10.254.0.0/31";
  p.local_asn = 65550;
  p.local_loopback = "10.255.0.1/32";
  p.remote_loopback = "10.255.0.2";
  p.remote_pop = "AMS1";
  return p;
}

}  // namespace cvbgp::junos::test_waves

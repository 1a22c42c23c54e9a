// The router end of a backbone wave: interface, IS-IS, MPLS and the iBGP
// group "CV-BACKBONE" between the loopbacks. Pure: returns lines only.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "junos/backbone.hpp"

namespace cvbgp::junos {

struct WaveEndParams {
  std::string code;
  std::string description;      // empty: "CV backbone wave <code>"
  std::string interface;        // physical interface, used as given; required
  std::string address;          // this end's IPv4 address with its length; required
  int isis_metric = 0;          // 0 or less means 10
  std::string mpls_mode;        // "sr" for segment routing, anything else LDP
  std::uint32_t local_asn = 0;  // 0 leaves out the iBGP lines
  std::string local_loopback;   // with or without "/32"; empty leaves out the iBGP lines
  std::string remote_loopback;  // with or without "/32"; empty leaves out the iBGP lines
  std::string remote_pop;       // empty: "far end"
  int wave_local_pref = 0;      // 0 or less means 200
  std::string isis_area;        // empty: "49.0001"
};

// 11 interface, IS-IS and MPLS lines, then 22 iBGP lines when both loopbacks
// and the ASN are given and the local loopback is IPv4.
base::Result<Lines> generate_wave_config(const WaveEndParams& p);

}  // namespace cvbgp::junos

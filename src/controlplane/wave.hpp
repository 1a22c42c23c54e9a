// A backbone wave: a leased circuit between two POPs, as the wave registry
// and the control-plane POP documents carry it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::controlplane {

// One end of a wave.
struct WaveEnd {
  std::string pop;          // POP code; the end's key within the wave
  std::string router;       // the end router's host, matched against router records' host
  std::string interface;    // carries the wave (unit 0)
  std::string address;      // point-to-point IPv4 address, "/31"
  std::string backbone_ip;  // the POP's backbone loopback, no length
  std::string switch_host;  // hand-off switch; empty: none
  std::string switch_port;  // switch port facing the carrier
  std::string router_port;  // switch port facing the router
  std::int64_t vlan_id = 0;  // hand-off VLAN 1-4094; 0 asks for one

  friend bool operator==(const WaveEnd&, const WaveEnd&) = default;
};

struct Wave {
  std::string code;
  std::string name;
  std::string status;
  std::int64_t capacity_gbps = 0;
  std::int64_t isis_metric = 0;
  std::string mpls_mode;
  WaveEnd local;
  WaveEnd remote;
  std::string provider;
  std::string circuit_id;
  std::string notes;

  friend bool operator==(const Wave&, const Wave&) = default;
};

// Camel-case keys in declaration order; empty provider, circuit, notes,
// switch fields and a zero VLAN are left out.
void to_json(base::Json& j, const WaveEnd& e);
void to_json(base::Json& j, const Wave& w);
base::Result<void> decode_json(const base::Json& j, WaveEnd& out);
base::Result<void> decode_json(const base::Json& j, Wave& out);

}  // namespace cvbgp::controlplane

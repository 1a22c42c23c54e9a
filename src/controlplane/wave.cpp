/*
 * Turns waves and their ends into JSON and back, using the same key names in both directions. A
 * Wave nests two WaveEnd values, which go through the WaveEnd overloads. A new member has to be
 * added to the writer and the reader alike, or it is lost on a round trip.
 */
#include "controlplane/wave.hpp"

namespace cvbgp::controlplane {

void to_json(base::Json& j, const WaveEnd& e) {
  // These five keys are written even when their values are empty, so an end without switch fields
  // or VLAN gives exactly these.
  j = base::Json{{"pop", e.pop},
                 {"router", e.router},
                 {"interface", e.interface},
                 {"address", e.address},
                 {"backboneIp", e.backbone_ip}};
  if (!e.switch_host.empty()) j["switch"] = e.switch_host;
  if (!e.switch_port.empty()) j["switchPort"] = e.switch_port;
  if (!e.router_port.empty()) j["routerPort"] = e.router_port;
  // Zero is not a VLAN number, so it is expressed by the missing key; 100 gives "vlanId": 100.
  if (e.vlan_id != 0) j["vlanId"] = e.vlan_id;
}

void to_json(base::Json& j, const Wave& w) {
  // Written even when empty or zero, unlike the three texts below.
  j = base::Json{{"code", w.code},
                 {"name", w.name},
                 {"status", w.status},
                 {"capacityGbps", w.capacity_gbps},
                 {"isisMetric", w.isis_metric},
                 {"mplsMode", w.mpls_mode},
                 {"local", w.local},
                 {"remote", w.remote}};
  if (!w.provider.empty()) j["provider"] = w.provider;
  if (!w.circuit_id.empty()) j["circuitId"] = w.circuit_id;
  if (!w.notes.empty()) j["notes"] = w.notes;
}

base::Result<void> decode_json(const base::Json& j, WaveEnd& out) {
  // Two keys differ from their members by more than case style: "switch" fills switch_host and
  // "switchPort" fills switch_port. The outcome of the whole chain comes from finish().
  return base::ObjectReader(j)
      .field("pop", out.pop)
      .field("router", out.router)
      .field("interface", out.interface)
      .field("address", out.address)
      .field("backboneIp", out.backbone_ip)
      .field("switch", out.switch_host)
      .field("switchPort", out.switch_port)
      .field("routerPort", out.router_port)
      .field("vlanId", out.vlan_id)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Wave& out) {
  return base::ObjectReader(j)
      .field("code", out.code)
      .field("name", out.name)
      .field("status", out.status)
      .field("capacityGbps", out.capacity_gbps)
      .field("isisMetric", out.isis_metric)
      .field("mplsMode", out.mpls_mode)
      .field("local", out.local)
      .field("remote", out.remote)
      .field("provider", out.provider)
      .field("circuitId", out.circuit_id)
      .field("notes", out.notes)
      .finish();
}

}  // namespace cvbgp::controlplane

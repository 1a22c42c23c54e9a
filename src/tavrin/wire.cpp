/*
 * Turns Tavrin's JSON into records, and status and event records into JSON. Decoding runs from the
 * whole answer down: the fields for peers, prefixes and infrastructure have record types with
 * overloads of their own here. Each overload returns what its reader's finish() reports, so a
 * caller must check that result before it uses the record. The encoders omit the optional keys
 * that have no value.
 */
#include "tavrin/wire.hpp"

#include <chrono>

namespace cvbgp::tavrin {

// The quoted keys are the wire format: a member can be renamed, but a misspelt key would read
// nothing, since unknown keys are ignored. max_length and as_path_prepend are eight bits wide, so
// 256 fails the decode and does not wrap to 0.
base::Result<void> decode_json(const base::Json& j, PeerPrefix& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("prefix", out.prefix)
      .field("prefix_type", out.prefix_type)
      .field("origin", out.origin)
      .field("max_length", out.max_length)
      .field("is_authorized", out.is_authorized)
      .field("is_active", out.is_active)
      .field("community", out.community)
      .field("local_pref", out.local_pref)
      .field("as_path_prepend", out.as_path_prepend)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Peer& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("customer_id", out.customer_id)
      .field("name", out.name)
      .field("description", out.description)
      .field("peer_asn", out.peer_asn)
      .field("peer_type", out.peer_type)
      .field("neighbor_ip", out.neighbor_ip)
      .field("local_ip", out.local_ip)
      .field("password", out.password)
      .field("multihop_ttl", out.multihop_ttl)
      .field("max_prefixes_v4", out.max_prefixes_v4)
      .field("max_prefixes_v6", out.max_prefixes_v6)
      .field("capabilities", out.capabilities)
      .field("is_enabled", out.is_enabled)
      .field("is_rr_client", out.is_rr_client)
      .field("prefixes", out.prefixes)
      .field("allowed_neighbor_ips", out.allowed_neighbor_ips)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, IBGPNeighbor& out) {
  return base::ObjectReader(j).field("ip", out.ip).field("name", out.name).field("description", out.description).finish();
}

base::Result<void> decode_json(const base::Json& j, DefaultPolicies& out) {
  return base::ObjectReader(j)
      .field("default_local_pref", out.default_local_pref)
      .field("customer_local_pref", out.customer_local_pref)
      .field("max_prefix_default_v4", out.max_prefix_default_v4)
      .field("max_prefix_default_v6", out.max_prefix_default_v6)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, Infrastructure& out) {
  return base::ObjectReader(j)
      .field("ibgp_neighbors", out.ibgp_neighbors)
      .field("communities", out.communities)
      .field("default_policies", out.default_policies)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, SyncResponse& out) {
  // A document that is not an object (a list, a number) is no answer at all.
  if (!j.is_object()) return base::fail("cannot decode {} as object", base::json_type_name(j));
  return base::ObjectReader(j)
      .field("peers", out.peers)
      .field("infrastructure", out.infrastructure)
      .field("timestamp", out.timestamp)
      .finish();
}

std::string format_rfc3339_seconds(base::Time t) {
  // Floor drops the fraction, so 07:35:12.900 becomes 07:35:12 and the text is never later than
  // the time given.
  return base::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
}

base::Json status_json(const PeerStatus& s) {
  // These three keys are sent even when empty or zero; only last_established can be missing.
  base::Json j{{"status", s.status}, {"prefixes_received", s.prefixes_received}, {"uptime_seconds", s.uptime_seconds}};
  if (s.last_established) j["last_established"] = format_rfc3339_seconds(*s.last_established);
  return j;
}

base::Json event_json(const Event& e) {
  base::Json j{{"type", e.type}};
  if (!e.peer_id.empty()) j["peer_id"] = e.peer_id;
  if (!e.peer_ip.empty()) j["peer_ip"] = e.peer_ip;
  // This tests whether details were set, not what they hold: an empty object is still sent.
  if (e.details) j["details"] = *e.details;
  j["timestamp"] = base::format_rfc3339(e.timestamp);
  return j;
}

}  // namespace cvbgp::tavrin

/*
 * Writes a neighbour record in two JSON forms and reads it back. Both forms come from one shared
 * writer, so a key added there shows up in the answers and in the stored state alike; the password
 * is the one difference between them.
 */
#include "bgp/neighbor.hpp"

namespace cvbgp::bgp {

namespace {

// Starts from a fresh object, so whatever `j` held before is lost.
void write(base::Json& j, const Neighbor& n, bool with_password) {
  j = base::Json::object();
  j["id"] = n.id;
  if (n.customer_id) j["customer_id"] = *n.customer_id;
  j["name"] = n.name;
  j["description"] = n.description;
  j["peer_asn"] = n.peer_asn;
  j["peer_type"] = n.peer_type;
  j["neighbor_ip"] = n.neighbor_ip;
  j["local_ip"] = n.local_ip;
  // Needs both the flag and a password; a stored record without one has no "password" key at all.
  if (with_password && !n.password.empty()) j["password"] = n.password;
  j["multihop_ttl"] = n.multihop_ttl;
  j["max_prefixes_v4"] = n.max_prefixes_v4;
  j["max_prefixes_v6"] = n.max_prefixes_v6;
  j["capabilities"] = base::list_or_null(n.capabilities);
  j["is_enabled"] = n.is_enabled;
  j["is_rr_client"] = n.is_rr_client;
  if (!n.edge_id.empty()) j["edge_id"] = n.edge_id;
  j["status"] = n.status;
  if (n.last_established) j["last_established"] = base::time_json(*n.last_established);
  j["prefixes_received"] = n.prefixes_received;
  j["uptime_seconds"] = n.uptime_seconds;
}

}  // namespace

// The fixed false is what keeps the password out of answers.
void to_json(base::Json& j, const Neighbor& n) { write(j, n, false); }

base::Json stored_json(const Neighbor& n) {
  base::Json j;
  write(j, n, true);
  return j;
}

// Accepts "password" although to_json leaves it out, so the stored form can be read back with it.
// The live values, such as "status", are read from the input too.
base::Result<void> decode_json(const base::Json& j, Neighbor& out) {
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
      .field("edge_id", out.edge_id)
      .field("status", out.status)
      .field("last_established", out.last_established)
      .field("prefixes_received", out.prefixes_received)
      .field("uptime_seconds", out.uptime_seconds)
      .finish();
}

}  // namespace cvbgp::bgp

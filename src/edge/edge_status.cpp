/*
 * Converts an edge's status record to and from JSON with one set of keys for both directions. No
 * field is conditional, so counts of 0 and empty strings are written too.
 */
#include "edge/edge_status.hpp"

namespace cvbgp::edge {

void to_json(base::Json& j, const EdgeStatus& s) {
  // A fresh object drops whatever j held, leaving just the nine keys below.
  j = base::Json::object();
  j["mode"] = s.mode;
  j["name"] = s.name;
  j["location"] = s.location;
  j["asn"] = s.asn;
  j["peers_total"] = s.peers_total;
  j["peers_established"] = s.peers_established;
  j["customers"] = s.customers;
  j["static_routes"] = s.static_routes;
  j["version"] = s.version;
}

base::Result<void> decode_json(const base::Json& j, EdgeStatus& out) {
  return base::ObjectReader(j)
      .field("mode", out.mode)
      .field("name", out.name)
      .field("location", out.location)
      .field("asn", out.asn)
      .field("peers_total", out.peers_total)
      .field("peers_established", out.peers_established)
      .field("customers", out.customers)
      .field("static_routes", out.static_routes)
      .field("version", out.version)
      .finish();
}

}  // namespace cvbgp::edge

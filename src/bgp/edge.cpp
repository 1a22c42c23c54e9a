#include "bgp/edge.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const Edge& e) {
  j = base::Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["short_name"] = e.short_name;
  j["location"] = e.location;
  j["description"] = e.description;
  j["peer_ip"] = e.peer_ip;
  j["public_ipv4"] = e.public_ipv4;
  j["public_ipv6"] = e.public_ipv6;
  j["asn"] = e.asn;
  j["is_enabled"] = e.is_enabled;
  j["is_rr_client"] = e.is_rr_client;
  j["fabric_id"] = e.fabric_id;
  if (!e.backbone_ip.empty()) j["backbone_ip"] = e.backbone_ip;
  if (!e.api_url.empty()) j["api_url"] = e.api_url;
  if (!e.api_secret.empty()) j["api_secret"] = e.api_secret;
  j["status"] = e.status;
  j["prefixes_received"] = e.prefixes_received;
  j["uptime_seconds"] = e.uptime_seconds;
  if (e.last_seen) j["last_seen"] = base::time_json(*e.last_seen);
}

base::Result<void> decode_json(const base::Json& j, Edge& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("short_name", out.short_name)
      .field("location", out.location)
      .field("description", out.description)
      .field("peer_ip", out.peer_ip)
      .field("public_ipv4", out.public_ipv4)
      .field("public_ipv6", out.public_ipv6)
      .field("asn", out.asn)
      .field("is_enabled", out.is_enabled)
      .field("is_rr_client", out.is_rr_client)
      .field("fabric_id", out.fabric_id)
      .field("backbone_ip", out.backbone_ip)
      .field("api_url", out.api_url)
      .field("api_secret", out.api_secret)
      .field("status", out.status)
      .field("prefixes_received", out.prefixes_received)
      .field("uptime_seconds", out.uptime_seconds)
      .field("last_seen", out.last_seen)
      .finish();
}

}  // namespace cvbgp::bgp

#include "api/edges/edge_request.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/ip.hpp"
#include "bgp/peer_address.hpp"

namespace cvbgp::api {

namespace {

base::Result<void> check_address(std::string_view key, const std::string& value) {
  if (value.empty()) return {};
  if (!base::IpAddress::parse(value)) return base::fail("{}: {:?} is not an IP address", key, value);
  // No session can run to 0.0.0.0, a group or the broadcast address.
  if (auto why = bgp::unusable_peer_address(value)) return base::fail("{}: {}", key, *why);
  return {};
}

// The short name becomes part of the edge's id, and the id a path segment of
// every route that addresses the edge: anything but a plain name would make
// an edge that no request could reach, not even to remove it.
base::Result<void> check_short_name(const std::string& name) {
  const bool plain = !name.empty() && name != "." && name != ".." && std::ranges::all_of(name, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
  });
  if (plain) return {};
  return base::fail("short_name: {:?} is not a plain name (letters, digits, \"-\", \"_\" and \".\" only)", name);
}

}  // namespace

base::Result<void> decode_json(const base::Json& j, CreateEdgeRequest& r) {
  auto read = base::ObjectReader(j)
                  .required("name", r.name)
                  .required("short_name", r.short_name)
                  .field("location", r.location)
                  .field("description", r.description)
                  .field("peer_ip", r.peer_ip)
                  .field("public_ipv6", r.public_ipv6)
                  .field("fabric_id", r.fabric_id)
                  .field("backbone_ip", r.backbone_ip)
                  .field("api_url", r.api_url)
                  .field("api_secret", r.api_secret)
                  .finish();
  if (!read) return read;
  if (auto ok = check_short_name(r.short_name); !ok) return ok;
  // Addresses end up in URLs, speaker objects and generated router texts.
  for (auto [key, value] : {std::pair{"peer_ip", &r.peer_ip}, {"public_ipv6", &r.public_ipv6},
                            {"backbone_ip", &r.backbone_ip}})
    if (auto ok = check_address(key, *value); !ok) return ok;
  const bool web = r.api_url.starts_with("http://") || r.api_url.starts_with("https://");
  if (!r.api_url.empty() && (!web || r.api_url.find_first_of(" \t\r\n") != std::string::npos))
    return base::fail("api_url: {:?} is not an http or https address", r.api_url);
  return {};
}

}  // namespace cvbgp::api

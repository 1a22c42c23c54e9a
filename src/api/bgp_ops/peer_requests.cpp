/*
 * Decodes the bodies of peer requests and checks a prefix before it goes into a filter. Decoding
 * settles which fields must be there, check_prefix_request() whether the values fit together.
 */
#include "api/bgp_ops/peer_requests.hpp"

#include "base/ip.hpp"

namespace cvbgp::api {

// Creation and update both decode this body, so an update must carry the four required fields too.
base::Result<void> decode_json(const base::Json& j, CreatePeerRequest& r) {
  return base::ObjectReader(j)
      .required("name", r.name)
      .required("peer_asn", r.peer_asn)
      .required("peer_type", r.peer_type)
      .required("neighbor_ip", r.neighbor_ip)
      .field("local_ip", r.local_ip)
      .field("password", r.password)
      .field("multihop_ttl", r.multihop_ttl)
      .field("max_prefixes_v4", r.max_prefixes_v4)
      .field("max_prefixes_v6", r.max_prefixes_v6)
      .field("capabilities", r.capabilities)
      .field("description", r.description)
      .field("edge_id", r.edge_id)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, AddPrefixRequest& r) {
  return base::ObjectReader(j)
      .required("prefix", r.prefix)
      .field("max_length", r.max_length)
      .field("local_pref", r.local_pref)
      .finish();
}

base::Result<void> check_prefix_request(const AddPrefixRequest& r) {
  if (r.prefix.find('/') == std::string::npos) return {};
  auto parsed = base::Prefix::parse(r.prefix);
  if (!parsed) return base::fail("prefix: {}", parsed.error().message());
  if (!r.max_length || *r.max_length == 0) return {};
  const int max_length = *r.max_length, bits = parsed->address().bits();
  if (max_length < parsed->length() || max_length > bits)
    return base::fail("max_length: {} is outside {}-{} for {}", max_length, parsed->length(), bits, r.prefix);
  return {};
}

}  // namespace cvbgp::api

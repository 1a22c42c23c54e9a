/*
 * Turns the bodies of BGP intent requests into records, and records into answers that hide their
 * session keys. Decoding keeps optional copies of the flags and keys next to the record, so that
 * an absent value can be told from a given one. The build functions use them to fill in defaults
 * for a new record, or to carry stored values into a replacement. The mask links both directions:
 * answers show it in place of a key, a replacement reads it as "keep the stored key", and a new
 * record refuses it because there is no key to keep.
 */
#include "api/routers/router_bgp_requests.hpp"

#include "routerbgp/intent_json.hpp"

namespace cvbgp::api {

namespace {

// The body without the keys the server assigns.
base::Json router_bgp_body_without_assigned(const base::Json& j) {
  // Works on a copy and at the top level only. With these keys gone, a client can send an answer
  // back as a body without setting the id or times. A body that is not an object goes on to the
  // decoders unchanged.
  base::Json copy = j;
  if (copy.is_object()) {
    for (const char* key : {"id", "created_at", "updated_at"}) copy.erase(key);
  }
  return copy;
}

base::Result<void> router_bgp_refuse_mask(std::string_view field, const std::string& value) {
  // Only the exact mask is refused; an empty key passes and means that no key is set.
  if (value == kSessionKeyMask)
    return base::fail("{}: {:?} stands for a stored key; send the key itself", field, std::string(kSessionKeyMask));
  return {};
}

// Absent or the mask: the stored key stays.
std::string router_bgp_kept_key(const std::optional<std::string>& given, const std::string& stored) {
  // With "old" stored, an absent key or the mask gives "old", "new" gives "new", and "" gives "",
  // which clears it.
  if (!given || *given == kSessionKeyMask) return stored;
  return *given;
}

void router_bgp_mask(base::Json& j, const char* key) {
  // An empty key stays "", so a reader can tell "no key" from a hidden one.
  if (auto it = j.find(key); it != j.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    *it = kSessionKeyMask;
}

}  // namespace

base::Result<void> decode_json(const base::Json& j, IntentPutRequest& r) {
  return base::ObjectReader(j).field("local_asn", r.local_asn).field("prefix_lists", r.prefix_lists).finish();
}

base::Result<void> decode_json(const base::Json& j, UpstreamRequest& r) {
  const base::Json body = router_bgp_body_without_assigned(j);
  // The same body is read twice: first into the record, then into the optionals. In the record
  // alone, a missing "md5_v4" would look the same as an empty one.
  if (auto d = routerbgp::decode_json(body, r.upstream); !d) return d;
  return base::ObjectReader(body)
      .field("enabled_v4", r.enabled_v4)
      .field("enabled_v6", r.enabled_v6)
      .field("md5_v4", r.md5_v4)
      .field("md5_v6", r.md5_v6)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, PeerRequest& r) {
  const base::Json body = router_bgp_body_without_assigned(j);
  if (auto d = routerbgp::decode_json(body, r.peer); !d) return d;
  return base::ObjectReader(body).field("enabled", r.enabled).field("md5", r.md5).finish();
}

namespace {

routerbgp::Upstream router_bgp_flagged_upstream(const UpstreamRequest& r) {
  routerbgp::Upstream u = r.upstream;
  // Without a flag, a family is enabled exactly when it has a neighbour address: a body with only
  // "neighbor_v4" gives v4 on and v6 off. A given flag wins either way.
  u.enabled_v4 = r.enabled_v4.value_or(!u.neighbor_v4.empty());
  u.enabled_v6 = r.enabled_v6.value_or(!u.neighbor_v6.empty());
  return u;
}

routerbgp::Peer router_bgp_flagged_peer(const PeerRequest& r) {
  routerbgp::Peer p = r.peer;
  // Unlike an upstream, a peer without a flag is enabled whether or not it lists neighbours.
  p.enabled = r.enabled.value_or(true);
  if (p.kind.empty()) p.kind = "customer";
  return p;
}

}  // namespace

base::Result<routerbgp::Upstream> build_new_upstream(const UpstreamRequest& r) {
  if (auto c = router_bgp_refuse_mask("md5_v4", r.upstream.md5_v4); !c) return base::fail(c.error());
  if (auto c = router_bgp_refuse_mask("md5_v6", r.upstream.md5_v6); !c) return base::fail(c.error());
  return router_bgp_flagged_upstream(r);
}

base::Result<routerbgp::Peer> build_new_peer(const PeerRequest& r) {
  if (auto c = router_bgp_refuse_mask("md5", r.peer.md5); !c) return base::fail(c.error());
  return router_bgp_flagged_peer(r);
}

routerbgp::Upstream build_replacement_upstream(const UpstreamRequest& r, const routerbgp::Upstream& old) {
  routerbgp::Upstream u = router_bgp_flagged_upstream(r);
  u.id = old.id;
  u.created_at = old.created_at;
  // At this point the record holds the key as sent, possibly the mask itself. Without this step
  // the mask would be stored as the session key.
  u.md5_v4 = router_bgp_kept_key(r.md5_v4, old.md5_v4);
  u.md5_v6 = router_bgp_kept_key(r.md5_v6, old.md5_v6);
  return u;
}

routerbgp::Peer build_replacement_peer(const PeerRequest& r, const routerbgp::Peer& old) {
  routerbgp::Peer p = router_bgp_flagged_peer(r);
  p.id = old.id;
  p.created_at = old.created_at;
  p.md5 = router_bgp_kept_key(r.md5, old.md5);
  // The expansion belongs to the set it was made from, so the names must match exactly. Either
  // way, values sent in the body for these two fields are overwritten. The import lists are not
  // touched here and come from the body.
  if (p.as_set == old.as_set) {
    p.as_set_asns = old.as_set_asns;
    p.as_set_last_sync = old.as_set_last_sync;
  } else {
    p.as_set_asns.clear();
    p.as_set_last_sync = base::zero_time();
  }
  return p;
}

base::Json upstream_answer(const routerbgp::Upstream& u) {
  // The mask goes into the JSON copy; the record keeps its real keys.
  base::Json j = u;
  router_bgp_mask(j, "md5_v4");
  router_bgp_mask(j, "md5_v6");
  return j;
}

base::Json peer_answer(const routerbgp::Peer& p) {
  base::Json j = p;
  router_bgp_mask(j, "md5");
  return j;
}

// Masks the same fields as upstream_answer and peer_answer, but inside the arrays. A new secret
// field has to be added here as well as there.
base::Json intent_answer(const routerbgp::Intent& intent) {
  base::Json j = intent;
  if (auto it = j.find("upstreams"); it != j.end())
    for (auto& u : *it) {
      router_bgp_mask(u, "md5_v4");
      router_bgp_mask(u, "md5_v6");
    }
  if (auto it = j.find("peers"); it != j.end())
    for (auto& p : *it) router_bgp_mask(p, "md5");
  return j;
}

}  // namespace cvbgp::api

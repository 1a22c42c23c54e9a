/*
 * Maps the control plane's JSON onto the records of a POP document, with one decode_json overload
 * per record type. Each overload ties the camelCase keys of the wire to the snake_case members and
 * returns the result of finish(). The records nest from Envelope through EnvelopeData down to
 * pairs of v4 and v6 values. Client::get decodes an Envelope, and Client::fetch then builds the
 * Document from its data, which is why Document has no overload here.
 */
#include "controlplane/document.hpp"

namespace cvbgp::controlplane {

base::Result<void> decode_json(const base::Json& j, Pop& out) {
  return base::ObjectReader(j)
      .field("code", out.code)
      .field("name", out.name)
      .field("isLive", out.is_live)
      .field("hasLocalUpstream", out.has_local_upstream)
      .field("rrEnabled", out.rr_enabled)
      .finish();
}

// The AS number stays text here, as it does in Neighbor; this step does not parse it.
base::Result<void> decode_json(const base::Json& j, LocalRoute& out) {
  return base::ObjectReader(j)
      .field("host", out.host)
      .field("asn", out.asn)
      .field("nextHopUnchanged", out.next_hop_unchanged)
      .field("pullLocalTransit", out.pull_local_transit)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, RRPeer& out) {
  return base::ObjectReader(j)
      .field("code", out.code)
      .field("endpoint", out.endpoint)
      .field("routerHost", out.router_host)
      .finish();
}

// Several pairs share the keys "v4" and "v6" but not their value types: signed lengths here,
// unsigned limits in LimitPair, text in AddressPair and prefix lists in ImportLists.
base::Result<void> decode_json(const base::Json& j, LengthPair& out) {
  return base::ObjectReader(j).field("v4", out.v4).field("v6", out.v6).finish();
}

base::Result<void> decode_json(const base::Json& j, RpkiSettings& out) {
  return base::ObjectReader(j).field("source", out.source).field("asSet", out.as_set).finish();
}

base::Result<void> decode_json(const base::Json& j, OriginValidation& out) {
  return base::ObjectReader(j)
      .field("rejectRpkiInvalid", out.reject_rpki_invalid)
      .field("acceptDeclared", out.accept_declared)
      .field("acceptIrr", out.accept_irr)
      .field("acceptRpkiValidInCone", out.accept_rpki_valid_in_cone)
      .field("fallback", out.fallback)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, LocalPref& out) {
  return base::ObjectReader(j)
      .field("wave", out.wave)
      .field("customer", out.customer)
      .field("transit", out.transit)
      .field("waveFallback", out.wave_fallback)
      .finish();
}

// "minAcceptLength", "rpki", "originValidation" and "localPref" are records with overloads of
// their own, so a new key inside one of them belongs there and not here.
base::Result<void> decode_json(const base::Json& j, Policy& out) {
  return base::ObjectReader(j)
      .field("ourAsn", out.our_asn)
      .field("bogonFilter", out.bogon_filter)
      .field("rejectDefault", out.reject_default)
      .field("customerCommunity", out.customer_community)
      .field("minAcceptLength", out.min_accept_length)
      .field("rpki", out.rpki)
      .field("originValidation", out.origin_validation)
      .field("exportTables", out.export_tables)
      .field("localPref", out.local_pref)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, AddressPair& out) {
  return base::ObjectReader(j).field("v4", out.v4).field("v6", out.v6).finish();
}

base::Result<void> decode_json(const base::Json& j, LimitPair& out) {
  return base::ObjectReader(j).field("v4", out.v4).field("v6", out.v6).finish();
}

// Lengths are taken as signed 64-bit numbers without a range check here; to_customer later drops a
// maximum outside 1 to 128.
base::Result<void> decode_json(const base::Json& j, ImportPrefix& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("minLength", out.min_length)
      .field("maxLength", out.max_length)
      .field("roaValid", out.roa_valid)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, ImportLists& out) {
  return base::ObjectReader(j).field("v4", out.v4).field("v6", out.v6).finish();
}

base::Result<void> decode_json(const base::Json& j, IRRPrefix& out) {
  return base::ObjectReader(j)
      .field("prefix", out.prefix)
      .field("origin", out.origin)
      .field("minLength", out.min_length)
      .field("maxLength", out.max_length)
      .finish();
}

// The filter's "v4" and "v6" hold IRRPrefix entries, which carry an origin that the declared
// ImportPrefix entries lack.
base::Result<void> decode_json(const base::Json& j, IRRFilter& out) {
  return base::ObjectReader(j)
      .field("asSet", out.as_set)
      .field("asns", out.asns)
      .field("v4", out.v4)
      .field("v6", out.v6)
      .field("truncated", out.truncated)
      .finish();
}

// "neighbors" is this customer's address pair here, whereas in EnvelopeData the same key is the
// list of customers. "irrFilter" is optional, and to_customer adds no IRR prefixes, AS-set or cone
// when it is absent.
base::Result<void> decode_json(const base::Json& j, Neighbor& out) {
  return base::ObjectReader(j)
      .field("asn", out.asn)
      .field("owns", out.owns)
      .field("pendingCutover", out.pending_cutover)
      .field("cutoverDeadline", out.cutover_deadline)
      .field("neighbors", out.neighbors)
      .field("md5", out.md5)
      .field("exportTable", out.export_table)
      .field("maxPrefix", out.max_prefix)
      .field("import", out.import)
      .field("irrFilter", out.irr_filter)
      .field("community", out.community)
      .finish();
}

// One record serves documents, bare versions and errors alike. "pop", "localRouter" and "policy"
// are optional so that fetch can tell an absent one from one with default values. "code" is an
// error code here, not the POP's code, and Client::get builds its message from "error" alone.
base::Result<void> decode_json(const base::Json& j, EnvelopeData& out) {
  return base::ObjectReader(j)
      .field("pop", out.pop)
      .field("localRouter", out.local_router)
      .field("rrMesh", out.rr_mesh)
      .field("policy", out.policy)
      .field("neighbors", out.neighbors)
      .field("waves", out.waves)
      .field("version", out.version)
      .field("generatedAt", out.generated_at)
      .field("code", out.code)
      .field("error", out.error)
      .finish();
}

// `success` starts out false, and Client::get accepts a reply only when it is true and the status
// is 200.
base::Result<void> decode_json(const base::Json& j, Envelope& out) {
  return base::ObjectReader(j).field("success", out.success).field("data", out.data).finish();
}

}  // namespace cvbgp::controlplane

// One POP's document as the control plane publishes it, and the reply
// envelope around it. Every key may be missing; the records keep what the
// central instance does not use too, so that a document reads back whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "controlplane/wave.hpp"

namespace cvbgp::controlplane {

struct Pop {
  std::string code;
  std::string name;
  bool is_live = false;
  bool has_local_upstream = false;
  bool rr_enabled = false;
};

// The POP's local router.
struct LocalRoute {
  std::string host;
  std::string asn;
  bool next_hop_unchanged = false;
  bool pull_local_transit = false;
};

// One member of the route-reflector mesh.
struct RRPeer {
  std::string code;
  std::string endpoint;
  std::string router_host;
};

struct LengthPair {
  std::int64_t v4 = 0;
  std::int64_t v6 = 0;
};

struct RpkiSettings {
  std::string source;
  std::string as_set;
};

struct OriginValidation {
  bool reject_rpki_invalid = false;
  bool accept_declared = false;
  bool accept_irr = false;
  bool accept_rpki_valid_in_cone = false;
  std::string fallback;
};

struct LocalPref {
  std::uint32_t wave = 0;
  std::uint32_t customer = 0;
  std::uint32_t transit = 0;
  std::uint32_t wave_fallback = 0;
};

struct Policy {
  std::string our_asn;
  bool bogon_filter = false;
  bool reject_default = false;
  std::string customer_community;
  LengthPair min_accept_length;
  RpkiSettings rpki;
  OriginValidation origin_validation;
  std::vector<std::string> export_tables;
  LocalPref local_pref;
};

struct AddressPair {
  std::string v4;
  std::string v6;
};

struct LimitPair {
  std::uint32_t v4 = 0;
  std::uint32_t v6 = 0;
};

struct ImportPrefix {
  std::string prefix;
  std::int64_t min_length = 0;
  std::int64_t max_length = 0;
  bool roa_valid = false;
};

struct ImportLists {
  std::vector<ImportPrefix> v4;
  std::vector<ImportPrefix> v6;
};

struct IRRPrefix {
  std::string prefix;
  std::string origin;
  std::int64_t min_length = 0;
  std::int64_t max_length = 0;
};

// The customer's AS-set expansion.
struct IRRFilter {
  std::string as_set;
  std::vector<std::string> asns;
  std::vector<IRRPrefix> v4;
  std::vector<IRRPrefix> v6;
  bool truncated = false;
};

// One customer of the POP.
struct Neighbor {
  std::string asn;  // decimal digits
  bool owns = false;
  // Its sessions still end on the POP's router and move to the edge later.
  bool pending_cutover = false;
  std::string cutover_deadline;
  AddressPair neighbors;
  std::string md5;
  std::string export_table;
  LimitPair max_prefix;
  ImportLists import;
  std::optional<IRRFilter> irr_filter;
  std::string community;
};

// The envelope's "data": a document, an error, or a version alone.
struct EnvelopeData {
  std::optional<Pop> pop;
  std::optional<LocalRoute> local_router;
  std::vector<RRPeer> rr_mesh;
  std::optional<Policy> policy;
  std::vector<Neighbor> neighbors;
  std::vector<Wave> waves;
  std::string version;
  std::string generated_at;
  std::string code;   // an error code
  std::string error;  // an error message
};

// The body of every control-plane reply.
struct Envelope {
  bool success = false;
  EnvelopeData data;
};

struct Document {
  Pop pop;
  LocalRoute local_router;
  std::vector<RRPeer> rr_mesh;
  Policy policy;
  std::vector<Neighbor> neighbors;
  std::vector<Wave> waves;
  std::string version;
  std::string generated_at;
};

base::Result<void> decode_json(const base::Json& j, Pop& out);
base::Result<void> decode_json(const base::Json& j, LocalRoute& out);
base::Result<void> decode_json(const base::Json& j, RRPeer& out);
base::Result<void> decode_json(const base::Json& j, LengthPair& out);
base::Result<void> decode_json(const base::Json& j, RpkiSettings& out);
base::Result<void> decode_json(const base::Json& j, OriginValidation& out);
base::Result<void> decode_json(const base::Json& j, LocalPref& out);
base::Result<void> decode_json(const base::Json& j, Policy& out);
base::Result<void> decode_json(const base::Json& j, AddressPair& out);
base::Result<void> decode_json(const base::Json& j, LimitPair& out);
base::Result<void> decode_json(const base::Json& j, ImportPrefix& out);
base::Result<void> decode_json(const base::Json& j, ImportLists& out);
base::Result<void> decode_json(const base::Json& j, IRRPrefix& out);
base::Result<void> decode_json(const base::Json& j, IRRFilter& out);
base::Result<void> decode_json(const base::Json& j, Neighbor& out);
base::Result<void> decode_json(const base::Json& j, EnvelopeData& out);
base::Result<void> decode_json(const base::Json& j, Envelope& out);

}  // namespace cvbgp::controlplane

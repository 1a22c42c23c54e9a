// UPDATE decoding with the revised error handling of RFC 7606.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speaker/codec/attributes.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/notification.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

// What the session negotiated, as far as decoding cares.
struct CodecOptions {
  bool four_octet_as = true;
  // LOCAL_PREF from an external peer is discarded; an internal peer must send it.
  bool ibgp = true;
  std::size_t max_message_size = 4096;
};

// How an attribute error was handled when the session survives it.
enum class Handling : std::uint8_t {
  attribute_discard,  // the attribute was dropped, the routes stand
  treat_as_withdraw,  // every route of the UPDATE is withdrawn instead
};

struct AttributeIssue {
  std::uint8_t code = 0;
  Handling handling = Handling::attribute_discard;
  std::string reason;  // "attribute 1 (ORIGIN): length 2, expected 1"

  friend bool operator==(const AttributeIssue&, const AttributeIssue&) = default;
};

// NLRI of one family from MP_REACH_NLRI or MP_UNREACH_NLRI.
struct Reach {
  Family family;
  std::vector<PrefixKey> prefixes;  // unicast and multicast
  std::vector<FlowSpecNlri> flows;  // FlowSpec

  bool empty() const { return prefixes.empty() && flows.empty(); }
  friend bool operator==(const Reach&, const Reach&) = default;
};

struct Update {
  std::vector<PrefixKey> withdrawn;  // IPv4 unicast: Withdrawn Routes field
  std::vector<PrefixKey> nlri;       // IPv4 unicast: NLRI field
  std::optional<Reach> mp_reach;
  std::optional<Reach> mp_unreach;
  // Valid attributes only; not yet interned.
  Attributes attributes;
  // The announced NLRI (nlri and mp_reach) must be handled as withdrawn.
  bool treat_as_withdraw = false;
  std::vector<AttributeIssue> issues;
  // An End-of-RIB marker (RFC 4724) for this family.
  std::optional<Family> end_of_rib;
  // MP_REACH_NLRI or MP_UNREACH_NLRI of a family this speaker does not
  // carry: ignored, named here for the log.
  std::vector<Family> ignored_families;

  bool announces() const { return !nlri.empty() || (mp_reach && !mp_reach->empty()); }
};

// Decodes the body after the 19-byte header. An error is the NOTIFICATION
// to send (session reset); everything RFC 7606 lets the session survive is
// a value whose `treat_as_withdraw` and `issues` say what happened.
std::expected<Update, Notification> decode_update(std::span<const std::uint8_t> body, const CodecOptions& options);

}  // namespace cvbgp::speaker

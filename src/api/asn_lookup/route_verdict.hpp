// Why one route a customer sent is carried or filtered, recomputed from the
// customer's authorised prefixes and the RPKI validator. Pure functions: they
// explain an edge's import decision and change nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "bgp/received_routes.hpp"
#include "store/customer.hpp"

namespace cvbgp::policy {
class RPKIValidator;
}

namespace cvbgp::api::asn_lookup {

inline constexpr std::string_view kNotReceivedReason = "authorized but not announced by the peer";
inline constexpr std::string_view kNoRoaWarning =
    "no ROA covers this prefix \u2014 RPKI-unknown; suggest the customer creates one";
inline constexpr std::string_view kOutsideConeWarning = "origin AS is outside the peer's as-set cone";

// The fixed explanation of a filtered route's reason code; "" for no code.
std::string_view reason_text(std::string_view code);

// One received route, or one authorised prefix the peer does not announce.
struct PrefixVerdict {
  std::string prefix;
  std::string state;        // "accepted", "filtered", "not_received"
  std::string reason_code;  // filtered routes only
  std::string reason;
  std::string rpki;         // "valid", "invalid", "not-found", "error", "unknown"; "" when not received
  std::string auth_source;  // "declared", "irr", "none"
  std::uint32_t origin_asn = 0;
  std::vector<std::uint32_t> as_path;
  std::string next_hop;
  std::vector<std::string> communities;
  std::vector<std::string> warnings;

  friend bool operator==(const PrefixVerdict&, const PrefixVerdict&) = default;
};

// Empty texts and lists and a 0 origin are left out.
void to_json(base::Json& j, const PrefixVerdict& v);

struct Coverage {
  bool covered = false;
  bool too_specific = false;  // some authorised prefix holds it, but only up to a shorter length
  std::string source;         // of the covering prefix: "declared" (also for an empty source) or "irr"
};

// Whether an authorised prefix of the customer (null: none) covers `route`:
// same family (IPv4-mapped counts as IPv4), its network holds the route's
// network address, and the route's length lies between its length and its
// max_length (its own length without one). The first covering prefix decides.
Coverage coverage_for(std::string_view route, const store::Customer* customer);

// True when a bogon network holds the prefix's network address; a text that
// is no prefix is no bogon. The default routes are bogons.
bool is_bogon(std::string_view route);

// The verdict on one received route of a session with peer AS `peer_asn`,
// attributed to `customer` (null: none). Without a validator the RPKI state
// is "unknown".
PrefixVerdict classify_route(const bgp::ReceivedRoute& route, std::uint32_t peer_asn,
                             const store::Customer* customer, const policy::RPKIValidator* rpki);

}  // namespace cvbgp::api::asn_lookup

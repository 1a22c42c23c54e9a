// The per-ASN lookup report: the stored customers with one AS number, and
// every session of that AS on the edges with the verdict on each route it
// sent, plus the customer addresses no edge holds.
//
// Building a report asks each edge with an API address in turn: once for
// its sessions, once per matching session for its received routes, each
// request up to the client's time-out. Run it on a worker pool.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/asn_lookup/route_verdict.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "bgp/edge.hpp"
#include "bgp/neighbor.hpp"
#include "fleet/edge_client.hpp"
#include "store/customer.hpp"

namespace cvbgp::api::asn_lookup {

inline constexpr std::string_view kInvalidAsn = "invalid ASN";

// The AS number of a lookup: blanks around it trimmed, one leading "AS" in
// any case dropped, then plain decimal digits of at most 32 bits; 0 and
// anything else is no AS number ("AS 64500" included).
std::optional<std::uint32_t> parse_lookup_asn(std::string_view text);

struct CustomerSummary {
  std::string id;
  std::string name;
  std::string pop;     // of a control-plane id
  std::string as_set;
  std::size_t cone_size = 0;
  std::size_t declared = 0;  // prefixes whose source is not "irr"
  std::size_t irr = 0;
  bool enabled = false;
  std::vector<std::string> neighbor_ips;
  std::string description;

  friend bool operator==(const CustomerSummary&, const CustomerSummary&) = default;
};
CustomerSummary summarise_customer(const store::Customer& c);
void to_json(base::Json& j, const CustomerSummary& s);

// One session on an edge, an edge that did not answer, or a customer
// address that no edge holds.
struct SessionReport {
  std::string edge;  // short name; for an address no edge holds, the customer's POP
  std::string neighbor_ip;
  std::string state;  // the edge's session state, or "edge_unreachable", "not_provisioned", "pending_cutover_or_disabled"
  std::uint64_t uptime_seconds = 0;
  bool enabled = false;
  std::string customer_id;
  std::string error;
  int accepted = 0;
  int filtered = 0;
  int not_received = 0;
  std::vector<PrefixVerdict> routes;  // received routes in the edge's order, then the authorised ones not received

  friend bool operator==(const SessionReport&, const SessionReport&) = default;
};
// "routes" is null when there are none; an empty customer id and error are left out.
void to_json(base::Json& j, const SessionReport& s);

// One session's line: its received routes read from the same edge and
// classified. A session address that is no IP literal is not asked for.
SessionReport build_session_report(const base::Context& ctx, const fleet::EdgeClient& client, std::string_view edge,
                                   const bgp::Neighbor& session, const store::Customer* customer,
                                   const policy::RPKIValidator* rpki);

struct AsnReport {
  std::uint32_t asn = 0;
  std::vector<CustomerSummary> customers;
  std::vector<SessionReport> sessions;
  bool rpki_available = false;  // a validator holding at least one ROA
};
// "customers" and "sessions" are lists, empty ones too.
void to_json(base::Json& j, const AsnReport& r);

struct AsnReportInputs {
  std::uint32_t asn = 0;
  std::vector<const store::Customer*> customers;  // every stored customer, in the store's order
  std::vector<bgp::Edge> edges;                   // sorted by short name
  std::function<fleet::EdgeClient(const bgp::Edge&)> client_for;
  const policy::RPKIValidator* rpki = nullptr;  // null: none
};
AsnReport build_asn_report(const base::Context& ctx, const AsnReportInputs& in);

}  // namespace cvbgp::api::asn_lookup

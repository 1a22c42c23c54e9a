/*
 * Joins stored customers, live edge sessions and route verdicts into one report for an AS number.
 * build_asn_report first collects the customers with that peer AS, then walks the edges and hands
 * each matching session to build_session_report, and last adds the customer addresses that no
 * session showed. A failed request to an edge becomes an error text on a report line, so the other
 * edges are still reported. The to_json overloads then shape the answer for the client.
 */
#include "api/asn_lookup/asn_report.hpp"

#include <algorithm>
#include <utility>

#include "api/bgp_ops/asn_query.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "policy/rpki_validator.hpp"

namespace cvbgp::api::asn_lookup {

namespace {

// Two spellings of one address are one address.
bool report_same_address(std::string_view a, std::string_view b) {
  // Equal texts match without parsing, even when they are no addresses; different texts match only
  // if both parse, as "2001:db8::1" and "2001:DB8::1" do.
  if (a == b) return true;
  auto x = base::IpAddress::parse(a);
  auto y = base::IpAddress::parse(b);
  return x && y && *x == *y;
}

bool report_has_address(const std::vector<std::string>& list, std::string_view ip) {
  return std::ranges::any_of(list, [&](const std::string& a) { return report_same_address(a, ip); });
}

}  // namespace

std::optional<std::uint32_t> parse_lookup_asn(std::string_view text) {
  // " as64500 " becomes "AS64500" here, so one upper-case test finds the prefix, and "64500" is
  // left for the digit parser.
  std::string upper = base::to_upper(base::trim_space(text));
  std::string_view rest = upper;
  if (rest.starts_with("AS")) rest.remove_prefix(2);
  auto asn = bgp_ops::parse_plain_asn(rest);
  if (!asn || *asn == 0) return std::nullopt;
  return asn;
}

CustomerSummary summarise_customer(const store::Customer& c) {
  CustomerSummary s{.id = c.id,
                    .name = c.name,
                    .pop = c.control_plane_pop(),
                    .as_set = c.as_set,
                    .cone_size = c.cone_asns.size(),
                    .enabled = c.is_enabled,
                    .neighbor_ips = c.neighbor_ips,
                    .description = c.description};
  // The two counts add up to the number of stored prefixes, as an empty or unfamiliar source also
  // lands in declared.
  for (const auto& p : c.prefixes) (p.source == "irr" ? s.irr : s.declared)++;
  return s;
}

void to_json(base::Json& j, const CustomerSummary& s) {
  j = base::Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  if (!s.pop.empty()) j["pop"] = s.pop;
  if (!s.as_set.empty()) j["as_set"] = s.as_set;
  j["cone_size"] = s.cone_size;
  j["declared_prefixes"] = s.declared;
  j["irr_prefixes"] = s.irr;
  j["enabled"] = s.enabled;
  j["neighbor_ips"] = s.neighbor_ips;
  if (!s.description.empty()) j["description"] = s.description;
}

void to_json(base::Json& j, const SessionReport& s) {
  j = base::Json::object();
  j["edge"] = s.edge;
  j["neighbor_ip"] = s.neighbor_ip;
  j["state"] = s.state;
  j["uptime_seconds"] = s.uptime_seconds;
  j["enabled"] = s.enabled;
  if (!s.customer_id.empty()) j["customer_id"] = s.customer_id;
  if (!s.error.empty()) j["error"] = s.error;
  j["accepted"] = s.accepted;
  j["filtered"] = s.filtered;
  j["not_received"] = s.not_received;
  j["routes"] = base::list_or_null(s.routes);
}

void to_json(base::Json& j, const AsnReport& r) {
  j = base::Json::object();
  j["asn"] = r.asn;
  j["customers"] = base::Json::array();
  for (const auto& c : r.customers) j["customers"].push_back(base::Json(c));
  j["sessions"] = base::Json::array();
  for (const auto& s : r.sessions) j["sessions"].push_back(base::Json(s));
  j["rpki_available"] = r.rpki_available;
}

SessionReport build_session_report(const base::Context& ctx, const fleet::EdgeClient& client, std::string_view edge,
                                   const bgp::Neighbor& session, const store::Customer* customer,
                                   const policy::RPKIValidator* rpki) {
  SessionReport line{.edge = std::string(edge),
                     .neighbor_ip = session.neighbor_ip,
                     .state = session.status,
                     .uptime_seconds = session.uptime_seconds,
                     .enabled = session.is_enabled,
                     .customer_id = customer ? customer->id : std::string()};
  // The address becomes a segment of the edge's path: only an IP literal goes there.
  if (!base::IpAddress::parse(session.neighbor_ip)) {
    // The session is still reported with its state and uptime; only its routes and counts stay
    // empty.
    line.error = "adj-rib-in unavailable: invalid neighbor address";
    return line;
  }
  auto received = client.received_routes(ctx, session.neighbor_ip);
  if (!received) {
    // Returning here also skips the not-received pass: without the edge's list, each authorised
    // prefix would look unannounced.
    line.error = "adj-rib-in unavailable: " + received.error().message();
    return line;
  }
  std::vector<std::string> seen;
  for (const auto& route : *received) {
    seen.push_back(route.prefix);
    auto verdict = classify_route(route, session.peer_asn, customer, rpki);
    (verdict.state == "accepted" ? line.accepted : line.filtered)++;
    // The counters must read the verdict's state before this move empties it.
    line.routes.push_back(std::move(verdict));
  }
  if (!customer) return line;
  // Compared as texts: an authorised prefix written otherwise than the edge
  // writes the route is listed as not received.
  for (const auto& p : customer->prefixes) {
    if (std::ranges::find(seen, p.prefix) != seen.end()) continue;
    line.routes.push_back(PrefixVerdict{.prefix = p.prefix,
                                        .state = "not_received",
                                        .reason = std::string(kNotReceivedReason),
                                        .auth_source = p.source.empty() ? "declared" : p.source});
    ++line.not_received;
  }
  return line;
}

AsnReport build_asn_report(const base::Context& ctx, const AsnReportInputs& in) {
  // A validator without ROAs only turns this flag off; it is still passed on and used for the
  // route verdicts.
  AsnReport report{.asn = in.asn, .rpki_available = in.rpki && in.rpki->roa_count() > 0};
  std::vector<const store::Customer*> matched;
  for (const auto* c : in.customers)
    if (c->peer_asn == in.asn) {
      matched.push_back(c);
      report.customers.push_back(summarise_customer(*c));
    }

  // Addresses of the matching sessions from all edges that answered. It is kept across the edge
  // loop because the last pass needs the whole set before it can list an address as missing.
  std::vector<std::string> seen;
  for (const auto& edge : in.edges) {
    if (edge.api_url.empty()) continue;
    const fleet::EdgeClient client = in.client_for(edge);
    auto sessions = client.list_peers(ctx);
    if (!sessions) {
      report.sessions.push_back(
          SessionReport{.edge = edge.short_name, .state = "edge_unreachable", .error = sessions.error().message()});
      continue;
    }
    for (const auto& s : *sessions) {
      // Sessions of the same AS with another peer type get no line and do not enter `seen` either.
      if (s.peer_asn != in.asn || s.peer_type != "customer") continue;
      seen.push_back(s.neighbor_ip);
      const store::Customer* owner = matched.empty() ? nullptr : matched.front();
      for (const auto* c : matched)
        if (report_has_address(c->neighbor_ips, s.neighbor_ip)) {
          owner = c;
          break;
        }
      report.sessions.push_back(build_session_report(ctx, client, edge.short_name, s, owner, in.rpki));
    }
  }

  for (const auto* c : matched)
    for (const auto& ip : c->neighbor_ips) {
      // `seen` does not grow in this pass, so a missing address stored for two matching customers
      // gives one line for each of them.
      if (report_has_address(seen, ip)) continue;
      report.sessions.push_back(SessionReport{.edge = c->control_plane_pop(),
                                              .neighbor_ip = ip,
                                              .state = c->is_enabled ? "not_provisioned" : "pending_cutover_or_disabled",
                                              .enabled = c->is_enabled,
                                              .customer_id = c->id});
    }
  return report;
}

}  // namespace cvbgp::api::asn_lookup

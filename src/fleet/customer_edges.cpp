/*
 * Pushes a customer's BGP sessions to the edges over their HTTP API and takes them off again. A
 * customer becomes one peer per neighbour address, all with the same prefix list, sent either to
 * the edge of its POP or to every edge that has an API URL. Adding reports errors to the caller
 * but carries on past them, while removing is best effort and returns nothing. The calls run on a
 * background context, so they are not tied to a caller's cancellation.
 */
#include "fleet/customer_edges.hpp"

#include <algorithm>
#include <cctype>

#include "base/ip.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"

namespace cvbgp::fleet {

namespace {

// Letter case is ignored, so "fra1" equals "FRA1"; names of different length never match.
bool same_pop(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::vector<edge::CustomerPrefix> customer_auth_prefixes(const store::Customer& c) {
  std::vector<edge::CustomerPrefix> out;
  out.reserve(c.prefixes.size());
  for (const auto& p : c.prefixes) out.push_back({.prefix = p.prefix, .max_length = p.max_length});
  return out;
}

// The id is built from the position in the address list: customer "c7" at index 1 becomes
// "c7-ip1". Reordering the addresses therefore gives them other ids. An index past the end throws
// std::out_of_range.
edge::CustomerPeer customer_peer(const store::Customer& c, std::size_t index,
                                 const std::vector<edge::CustomerPrefix>& prefixes) {
  return edge::CustomerPeer{.id = fmt::format("{}-ip{}", c.id, index),
                            .name = c.name,
                            .peer_asn = c.peer_asn,
                            .peer_type = "customer",
                            .neighbor_ip = c.neighbor_ips.at(index),
                            .password = c.password,
                            .multihop_ttl = 0,
                            .max_prefixes_v4 = c.max_prefixes,
                            .max_prefixes_v6 = kCustomerPeerMaxPrefixesV6,
                            .description = c.description,
                            .capabilities = {"unicast"},
                            .is_enabled = c.is_enabled,
                            .auth_prefixes = prefixes};
}

EdgeClient CustomerEdges::client_of(const bgp::Edge& edge) const {
  return EdgeClient(edge.api_url, edge.api_secret, deps_.http, deps_.timeouts);
}

// A failed listing gives the same empty result as having no edges, so callers that must report the
// failure have to list the edges themselves.
std::vector<bgp::Edge> CustomerEdges::api_edges(const base::Context& ctx) const {
  auto edges = deps_.bgp.list_edges(ctx);
  if (!edges) return {};
  std::vector<bgp::Edge> out;
  for (auto& e : *edges)
    if (!e.api_url.empty()) out.push_back(std::move(e));
  return out;
}

base::Result<void> CustomerEdges::sync_to_edge(const bgp::Edge& edge, const store::Customer& c) const {
  const auto prefixes = customer_auth_prefixes(c);
  const auto client = client_of(edge);
  const auto ctx = base::Context::background();
  base::Result<void> result;
  // One failing address does not stop the others. The result holds the last error, earlier ones
  // are found only in the log, and a customer without addresses succeeds without a call.
  for (std::size_t i = 0; i < c.neighbor_ips.size(); ++i) {
    if (auto r = client.add_peer(ctx, customer_peer(c, i, prefixes)); !r) {
      log::error("Sync failed", {{"error", r.error()},
                                 {"customer", c.name},
                                 {"edge", edge.short_name},
                                 {"ip", c.neighbor_ips[i]}});
      result = base::fail(r.error());
    }
  }
  return result;
}

base::Result<void> CustomerEdges::sync_to_all_edges(const store::Customer& c) const {
  // Listed directly instead of through api_edges, so that a listing failure reaches the caller as
  // an error.
  auto edges = deps_.bgp.list_edges(base::Context::background());
  if (!edges) return base::fail(edges.error());
  base::Result<void> result;
  std::size_t synced = 0;
  for (const auto& e : *edges) {
    if (e.api_url.empty()) continue;
    // An edge counts as synced only when all its addresses went through. Of three edges, one
    // without a URL and one failing, the log shows 1 and the failing edge's error is returned.
    if (auto r = sync_to_edge(e, c); !r)
      result = r;
    else
      ++synced;
  }
  log::info("Customer synced to all edges", {{"customer", c.name},
                                             {"edges_synced", synced},
                                             {"ips", c.neighbor_ips.size()},
                                             {"prefixes", c.prefixes.size()}});
  return result;
}

base::Result<void> CustomerEdges::sync_scoped(const store::Customer& c) const {
  const std::string pop = c.control_plane_pop();
  // A customer bound to no POP goes to all edges. A named POP without a matching edge is an error,
  // with no fallback to the others.
  if (pop.empty()) return sync_to_all_edges(c);
  auto edge = edge_for_pop(base::Context::background(), pop);
  if (!edge) return base::fail("no edge RR registered for pop {}", pop);
  return sync_to_edge(*edge, c);
}

void CustomerEdges::remove_from_edge(const bgp::Edge& edge, const store::Customer& c) const {
  const auto client = client_of(edge);
  const auto ctx = base::Context::background();
  // Peers are removed by address, not by id, so this works whatever index an address had when it
  // was added.
  for (const auto& ip : c.neighbor_ips) {
    // The edge routes on the decoded path: only an address may reach it.
    if (!base::IpAddress::parse(ip)) {
      log::error("Customer address is not an IP address, not removed from the edge",
                 {{"customer", c.name}, {"edge", edge.short_name}, {"ip", ip}});
      continue;
    }
    (void)client.remove_peer(ctx, ip);
  }
}

void CustomerEdges::remove_from_all_edges(const store::Customer& c) const {
  for (const auto& e : api_edges(base::Context::background())) remove_from_edge(e, c);
}

// The first match wins, and an edge without an API URL is not found even if its name fits. The
// match can be moved out because the list is a temporary owned by this loop.
std::optional<bgp::Edge> CustomerEdges::edge_for_pop(const base::Context& ctx, std::string_view pop) const {
  for (auto& e : api_edges(ctx))
    if (same_pop(e.short_name, pop)) return std::move(e);
  return std::nullopt;
}

}  // namespace cvbgp::fleet

/*
 * Answers route counts and searches from the speaker's tables. The prefix searches normalize and
 * parse their text first and refuse a bad one with 400, then hand family and lookup to the
 * listings, which render the routes. Nothing is stored between requests. The per-neighbour
 * handlers treat speaker errors as little or no data, while the global-table handlers answer 500.
 */
#include "api/bgp_ops/route_search_routes.hpp"

#include <charconv>

#include "api/bgp_ops/prefix_text.hpp"
#include "api/bgp_ops/route_listing.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api::bgp_ops {
namespace {

// Paths the peer prefix search answers at most.
constexpr std::size_t kPeerSearchCap = 200;
// Routes of the global-table search.
constexpr std::int64_t kSearchLimit = 100;

// A decimal integer; anything else counts as 0.
std::int64_t route_limit_value(std::string_view text) {
  // The whole text must be a number that fits: "50" gives 50, while "50x", "+5", an empty text or
  // an overflowing number give 0. "-5" passes as -5, and the listing treats it like 0.
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

void RouteSearchRoutes::add_to(RouteTable& routes) {
  auto add = [&](std::string_view path, http::Response (RouteSearchRoutes::*handler)(http::Request&)) {
    routes.add(Access::api, http::Verb::get, path,
               http::on_pool(ctx_.pool, [this, handler](http::Request& req) { return (this->*handler)(req); }));
  };
  add("/peers/:ip/routes/count", &RouteSearchRoutes::handle_peer_route_count);
  add("/peers/:ip/routes/search", &RouteSearchRoutes::handle_peer_route_search);
  add("/routes", &RouteSearchRoutes::handle_list_routes);
  add("/routes/search", &RouteSearchRoutes::handle_search_routes);
  add("/looking-glass", &RouteSearchRoutes::handle_looking_glass);
}

http::Response RouteSearchRoutes::handle_peer_route_count(http::Request& req) {
  const std::string ip(req.param("ip"));
  std::uint64_t v4 = 0;
  std::uint64_t v6 = 0;
  // Counters only: no route is listed. Speaker errors leave the zeros.
  if (auto peers = deps_.bgp->get_server()->list_peers(req.context(), ip)) {
    for (const auto& peer : *peers)
      for (const auto& [family, counters] : peer.counters) {
        // Other address families, such as VPN or flow specification, do not enter the count or the
        // total.
        if (family.safi != speaker::Safi::unicast) continue;
        if (family.afi == speaker::Afi::ipv4) v4 = counters.received;
        if (family.afi == speaker::Afi::ipv6) v6 = counters.received;
      }
  }
  // With 3 IPv4 and 2 IPv6 routes received the total is 5. An unknown neighbour and one without
  // routes both answer zeros.
  return http::json(base::Json{{"peer_ip", ip}, {"ipv4_count", v4}, {"ipv6_count", v6}, {"total", v4 + v6}});
}

http::Response RouteSearchRoutes::handle_peer_route_search(http::Request& req) {
  const std::string ip(req.param("ip"));
  const std::string prefix = normalize_prefix(req.query("prefix").value_or(""));
  // Tested apart from the parse, so a missing or blank parameter gets its own message instead of
  // "invalid prefix".
  if (prefix.empty()) return http::error(http::Status::bad_request, "prefix query parameter required");
  const auto query = query_prefix(prefix);
  if (!query) return http::error(http::Status::bad_request, "invalid prefix");
  std::vector<bgp::Route> routes;
  // Errors answer what was found: nothing for an unknown neighbour.
  (void)list_adj_rib_in_routes(*deps_.bgp->get_server(), req.context(), query->family, prefix, ip, query->lookup,
                               [&](bgp::Route&& route) {
                                 // Tested before the route is added, so the answer holds 200 at
                                 // most: the 201st route is refused, which also ends the walk.
                                 if (routes.size() >= kPeerSearchCap) return false;
                                 // The listing rendered this as a received route with origin and
                                 // peer_ip filled in; clearing them leaves what
                                 // RouteView::peer_search would show. The neighbour is named once,
                                 // beside the list.
                                 route.origin.clear();
                                 route.peer_ip.clear();
                                 route.age = 0;
                                 routes.push_back(std::move(route));
                                 return true;
                               });
  return http::json(base::Json{
      {"peer_ip", ip}, {"prefix", prefix}, {"count", routes.size()}, {"routes", base::list_or_null(routes)}});
}

http::Response RouteSearchRoutes::handle_list_routes(http::Request& req) {
  // Only the exact text "ipv6" selects the IPv6 table; any other value lists IPv4.
  const std::string family = req.query("family").value_or("ipv4");
  // A missing limit means 1000. One that is no number becomes 0, which answers an empty list with
  // status 200 rather than an error.
  const std::int64_t limit = route_limit_value(req.query("limit").value_or("1000"));
  auto routes = list_rib_routes_with_type(*deps_.bgp->get_server(), req.context(),
                                          family == "ipv6" ? speaker::kIpv6Unicast : speaker::kIpv4Unicast, "",
                                          limit, speaker::LookupType::more_specific);
  // Unlike the peer search, a walk that fails midway gives no partial list.
  if (!routes) return http::error(http::Status::internal_server_error, routes.error());
  return http::json(base::Json{{"family", family}, {"count", routes->size()}, {"routes", base::list_or_null(*routes)}});
}

http::Response RouteSearchRoutes::handle_search_routes(http::Request& req) {
  const std::string prefix = normalize_prefix(req.query("prefix").value_or(""));
  if (prefix.empty()) return http::error(http::Status::bad_request, "prefix parameter required");
  // Only the family is used from here on; the lookup kind it chose is replaced below.
  const auto query = query_prefix(prefix);
  if (!query) return http::error(http::Status::bad_request, "invalid prefix");
  // Always more-specific: a bare address finds its host route only.
  auto routes = list_rib_routes_with_type(*deps_.bgp->get_server(), req.context(), query->family, prefix, kSearchLimit,
                                          speaker::LookupType::more_specific);
  if (!routes) return http::error(http::Status::internal_server_error, routes.error());
  // The count can pass kSearchLimit by a few, as the listing keeps all paths of its last
  // destination: 99 held and four more paths give 103.
  return http::json(base::Json{{"prefix", prefix}, {"count", routes->size()}, {"routes", base::list_or_null(*routes)}});
}

}  // namespace cvbgp::api::bgp_ops

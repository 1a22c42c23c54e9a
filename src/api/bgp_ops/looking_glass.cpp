// The looking glass: one prefix in the central global table and in what
// each edge announced to it, labelled by edge, with an RPKI verdict.
#include <map>
#include <unordered_set>

#include "api/bgp_ops/prefix_text.hpp"
#include "api/bgp_ops/route_listing.hpp"
#include "api/bgp_ops/route_search_routes.hpp"
#include "bgp/server.hpp"
#include "policy/rpki_validation_result.hpp"
#include "policy/rpki_validator.hpp"

namespace cvbgp::api::bgp_ops {
namespace {

constexpr std::int64_t kLookingGlassGlobalLimit = 100;

std::string looking_glass_row_key(const bgp::Route& r) { return r.peer_ip + " " + r.prefix; }

}  // namespace

http::Response RouteSearchRoutes::handle_looking_glass(http::Request& req) {
  const std::string prefix = normalize_prefix(req.query("prefix").value_or(""));
  if (prefix.empty()) return http::error(http::Status::bad_request, "prefix parameter required");
  const auto query = query_prefix(prefix);
  if (!query) return http::error(http::Status::bad_request, "invalid prefix");
  const auto family = query->family;
  const auto type = query->lookup;
  auto& speaker = *deps_.bgp->get_server();
  const auto& ctx = req.context();

  // Errors of any table leave its part empty.
  std::vector<bgp::Route> routes;
  if (auto global = list_rib_routes_with_type(speaker, ctx, family, prefix, kLookingGlassGlobalLimit, type))
    routes = std::move(*global);
  std::unordered_set<std::string> seen;
  for (const auto& r : routes) seen.insert(looking_glass_row_key(r));

  std::vector<bgp::Edge> edges;
  if (auto listed = deps_.bgp->list_edges(ctx)) edges = std::move(*listed);
  std::map<std::string, std::string, std::less<>> labels;
  bool truncated = false;
  for (const auto& edge : edges) {
    const std::string& address = edge.bgp_peer_address();
    if (address.empty()) continue;
    labels.emplace(address, fmt::format("{} ({})", edge.short_name, edge.name));
    if (truncated) continue;
    (void)list_adj_rib_in_routes(speaker, ctx, family, prefix, address, type, [&](bgp::Route&& route) {
      // A route the global table holds from this edge is shown once, as the
      // global table has it.
      if (!seen.insert(looking_glass_row_key(route)).second) return true;
      if (routes.size() >= kLookingGlassRowCap) {
        truncated = true;
        return false;
      }
      route.best = false;
      routes.push_back(std::move(route));
      return true;
    });
  }

  base::Json rpki = nullptr;
  if (auto validator = deps_.rpki ? deps_.rpki() : nullptr) {
    auto first = std::ranges::find_if(routes, [](const bgp::Route& r) { return !r.as_path.empty(); });
    // The route's own prefix: an address inside a valid /24 is not itself announced.
    if (first != routes.end())
      rpki = std::string(policy::to_string(validator->validate(first->prefix, first->as_path.back())));
  }

  base::Json rows = base::Json::array();
  for (const auto& route : routes) {
    base::Json row = route;
    if (auto label = labels.find(route.peer_ip); label != labels.end()) row["source_edge"] = label->second;
    rows.push_back(std::move(row));
  }
  base::Json answer{{"prefix", prefix}, {"routes", std::move(rows)}, {"rpki", std::move(rpki)},
                    {"route_count", routes.size()}};
  if (truncated) answer["truncated"] = true;
  return http::json(answer);
}

}  // namespace cvbgp::api::bgp_ops

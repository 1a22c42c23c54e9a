// Originated prefixes: announce (list entry and originating route), withdraw
// (both, in the router's own written form) and the view of what the router
// announces, where that space is in use, and its bridge domains.
#include <set>

#include <fmt/format.h>

#include "api/routers/prefix_origin.hpp"
#include "api/routers/router_push.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ip.hpp"
#include "http/blocking.hpp"
#include "junos/bridge_domains.hpp"
#include "junos/interface_addresses.hpp"
#include "junos/interface_descriptions.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

// `method` picks the kind of originating route and is checked by originate_commands, not while
// decoding.
struct AnnounceRequest {
  std::string prefix;
  std::string method;
  std::int64_t minutes = 0;
  bool dry_run = false;
};
// Has no method: the kind of route to remove is found in the router's own configuration.
struct WithdrawRequest {
  std::string prefix;
  std::int64_t minutes = 0;
  bool dry_run = false;
};

base::Result<void> decode_json(const base::Json& j, AnnounceRequest& r) {
  return base::ObjectReader(j)
      .required("prefix", r.prefix)
      .field("method", r.method)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}
base::Result<void> decode_json(const base::Json& j, WithdrawRequest& r) {
  return base::ObjectReader(j)
      .required("prefix", r.prefix)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

// A change's body with its prefix and push minutes checked, and the origin
// list the prefix belongs in.
template <class Body>
struct OriginChange {
  Body body;
  // The parsed form of the body's prefix; commands and comparisons use this one and not the body's
  // text.
  AnnouncePrefix prefix;
  // The value returned by router_push_minutes, used in place of the body's number.
  int minutes = 0;
  std::string list;
};

// The error is the 400 answer's text.
template <class Body>
base::Result<OriginChange<Body>> bind_origin_change(http::Request& req) {
  // Binding, prefix and minutes are checked in that order and the first failure ends the request,
  // so a handler holding a result needs no further checks on these.
  Body body;
  if (auto b = req.bind_json(body); !b) return base::fail(b.error());
  auto prefix = parse_announce_prefix(body.prefix);
  if (!prefix) return base::fail(prefix.error());
  auto minutes = router_push_minutes(body.minutes);
  if (!minutes) return base::fail(minutes.error());
  // Has to be worked out before the next statement moves the prefix away.
  std::string list(origin_list_name(prefix->is_ipv6));
  return OriginChange<Body>{std::move(body), std::move(*prefix), *minutes, std::move(list)};
}

// The address of an interface address ("192.0.2.1/24" gives 192.0.2.1), when it parses as CIDR.
std::optional<base::IpAddress> origin_view_host(std::string_view address) {
  if (!base::Prefix::parse(address)) return std::nullopt;
  auto ip = base::IpAddress::parse(address.substr(0, address.find('/')));
  if (!ip) return std::nullopt;
  return *ip;
}

// A unit's own description, else its physical interface's.
std::string origin_view_description(const std::map<std::string, std::string>& descriptions, std::string_view unit) {
  // An empty description counts as none. For "ge-0/0/0.100" without its own text, the one of
  // "ge-0/0/0" is used.
  if (auto it = descriptions.find(std::string(unit)); it != descriptions.end() && !it->second.empty()) return it->second;
  auto dot = unit.rfind('.');
  // A name that starts with its only dot has no physical part, so there is nothing to look up.
  if (dot != std::string_view::npos && dot != 0)
    if (auto it = descriptions.find(std::string(unit.substr(0, dot))); it != descriptions.end()) return it->second;
  return "";
}

}  // namespace

// Registers two guarded writes and one read. Announce builds its commands from the request alone,
// withdraw must first read what the router holds, and the view gathers several configuration trees
// into one answer.
void RouterRoutes::add_prefix_origin_routes(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto guarded = [&](std::string_view path, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, Verb::post, path, std::string(kRouterWriteGuard),
                       router_write_guard(write_keys_), on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };

  guarded("/routers/:id/ip-prefixes/announce", [this](http::Request& req) {
    auto change = bind_origin_change<AnnounceRequest>(req);
    if (!change) return http::bad_request(change.error());
    // These names refer into `change`, which therefore has to stay alive until the handler
    // returns.
    const auto& [body, prefix, minutes, list] = *change;
    // The method is checked before the dry-run exit, so a preview refuses the same methods as a
    // real push.
    auto origin = originate_commands(prefix, body.method);
    if (!origin) return http::bad_request(origin.error());
    // The list entry comes first and the originating route's commands follow, all in one push.
    std::vector<std::string> commands{fmt::format("set policy-options prefix-list {} {}", list, prefix.prefix)};
    commands.insert(commands.end(), origin->begin(), origin->end());
    // Leaves before the push, so a preview sends nothing to the router.
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", commands}, {"list", list}});
    if (auto pushed = d_.changes.shared_list_push(req.param("id"), commands, minutes); !pushed)
      return http::json(http::Status::bad_gateway,
                        base::Json{{"error", pushed.error().message()}, {"commands", commands}});
    // The note calls every method but "discard" a bgp-static route, an empty one included, so a
    // further method in originate_commands would need its own wording here.
    return http::json(
        base::Json{{"status", "applied"},
                   {"commands", commands},
                   {"list", list},
                   {"note", fmt::format("{} added to {} and originated ({})", prefix.prefix, list,
                                        body.method == "discard" ? "discard route" : "bgp-static route")}});
  });

  // Deletes must name entries and routes as the router wrote them, so the router is read even for
  // a dry run.
  guarded("/routers/:id/ip-prefixes/withdraw", [this](http::Request& req) {
    auto change = bind_origin_change<WithdrawRequest>(req);
    if (!change) return http::bad_request(change.error());
    const auto& [body, prefix, minutes, list] = *change;

    // Both start as errors, so a read that never ran cannot be mistaken for an empty
    // configuration.
    base::Result<std::string> options = base::fail("not read");
    base::Result<std::vector<junos::PrefixListEntry>> entries = base::fail("not read");
    // Tells the callback's placeholder 200 from with_router's own answer. If the callback never
    // ran, with_router's answer is returned; otherwise it is thrown away and the two results
    // decide.
    bool reached = false;
    auto read = with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      reached = true;
      options = junos::get_config_set(client, "routing-options");
      entries = junos::get_prefix_list(client, list);
      return http::empty(http::Status::ok);
    });
    if (!reached) return read;
    // This tree is required: without it there is no telling whether the prefix is originated.
    if (!options) return http::error(http::Status::bad_gateway, options.error());

    std::vector<std::string> commands;
    // Every written form of the prefix goes; a list that could not be read adds nothing.
    if (entries)
      for (const auto& e : *entries)
        if (junos::canonical_cidr(e.prefix) == prefix.prefix)
          commands.push_back(fmt::format("delete policy-options prefix-list {} {}", list, e.prefix));
    // The map is keyed by canonical prefix, so the lookup finds the route whichever way the router
    // spells it.
    auto originated = junos::parse_originated_routes(*options);
    if (auto it = originated.find(prefix.prefix); it != originated.end()) {
      // Built from the parsed route, so the delete fits the kind of route found. A route with no
      // usable command stops the whole withdrawal before anything is pushed.
      auto line = withdraw_command(it->second);
      if (!line) return http::error(http::Status::bad_gateway, line.error());
      commands.push_back(*line);
    }
    // With nothing to delete the request is refused instead of pushing an empty change.
    if (commands.empty())
      return http::error(http::Status::bad_request,
                         fmt::format("{} is neither in {} nor originated on this router", prefix.prefix, list));
    // Comes after the reads, so the preview lists the deletes found on the router at that moment.
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", commands}});
    if (auto pushed = d_.changes.shared_list_push(req.param("id"), commands, minutes); !pushed)
      return http::json(http::Status::bad_gateway,
                        base::Json{{"error", pushed.error().message()}, {"commands", commands}});
    return http::json(base::Json{{"status", "applied"}, {"commands", commands}});
  });

  // The view makes all its reads in one with_router call, then joins them in memory: list entries
  // with originating routes and with the interface addresses inside them, and bridge domains with
  // the addresses of their routing interface.
  routes.add(api::Access::api, Verb::get, "/routers/:id/ip-prefixes",
             on_router_pool(ctx_.router_pool, [this](http::Request& req) {
               return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
                 // Routing options and interfaces are needed by most of the answer, so failing to
                 // read either one ends the request with a 502.
                 auto options = junos::get_config_set(client, "routing-options");
                 if (!options)
                   return http::error(http::Status::bad_gateway, "read routing-options: " + options.error().message());
                 auto interfaces = junos::get_config_set(client, "interfaces");
                 if (!interfaces)
                   return http::error(http::Status::bad_gateway, "read interfaces: " + interfaces.error().message());
                 // Bridge domains are optional: a failed read becomes empty text and the rest of
                 // the view is still answered.
                 auto bridges = junos::get_config_set(client, "bridge-domains");
                 const std::string bridge_text = bridges ? *bridges : std::string();

                 const auto originated = junos::parse_originated_routes(*options);
                 const auto addresses = junos::parse_interface_addresses(*interfaces);
                 const auto descriptions = junos::parse_interface_descriptions(*interfaces);

                 base::Json announced = base::Json::object();
                 // Canonical prefixes seen in either list, gathered here so that the routes left
                 // over can be found afterwards.
                 std::set<std::string> listed;
                 for (std::string_view list : {"CORV", "CORV6"}) {
                   auto entries = junos::get_prefix_list(client, list);
                   // A list that cannot be read has no key in `announced`, unlike a readable empty
                   // list, which shows as [].
                   if (!entries) continue;
                   base::Json rows = base::Json::array();
                   for (const auto& e : *entries) {
                     // The row shows the router's own spelling, while matching against routes and
                     // `listed` uses the canonical form.
                     const auto canonical = junos::canonical_cidr(e.prefix);
                     listed.insert(canonical);
                     base::Json row{{"prefix", e.prefix}};
                     auto route = originated.find(canonical);
                     row["originated"] = route != originated.end();
                     if (route != originated.end()) row["origin_type"] = route->second.type;
                     // Stays null unless an address matches, so clients see null and not an empty
                     // array. An entry that does not parse as a prefix also keeps null.
                     base::Json gateways = nullptr;
                     if (auto net = base::Prefix::parse(canonical)) {
                       for (const auto& a : addresses) {
                         auto host = origin_view_host(a.address);
                         if (!host || !net->contains(*host)) continue;
                         if (gateways.is_null()) gateways = base::Json::array();
                         gateways.push_back({{"interface", a.interface},
                                             {"address", a.address},
                                             {"description", origin_view_description(descriptions, a.interface)}});
                       }
                     }
                     row["gateways"] = std::move(gateways);
                     rows.push_back(std::move(row));
                   }
                   announced[std::string(list)] = std::move(rows);
                 }

                 base::Json unlisted = nullptr;
                 // Runs after both lists have been walked; what remains are routes originated
                 // without a matching entry in the lists that were read.
                 for (const auto& [canonical, route] : originated) {
                   if (listed.contains(canonical)) continue;
                   if (unlisted.is_null()) unlisted = base::Json::array();
                   unlisted.push_back({{"prefix", route.raw}, {"origin_type", route.type}});
                 }

                 // Always an array, so no bridge domains gives [], whereas `unlisted`,
                 // `trunk_ports` and `addresses` are null when they have no rows.
                 base::Json domains = base::Json::array();
                 for (const auto& d : junos::parse_bridge_domains(bridge_text)) {
                   base::Json gateways = nullptr;
                   // A domain without a routing interface keeps null gateways and is never
                   // compared with the addresses.
                   if (!d.routing_interface.empty())
                     for (const auto& a : addresses) {
                       // The whole name must match, unit included, so irb.100 does not pick up the
                       // addresses of irb.10.
                       if (a.interface != d.routing_interface) continue;
                       if (gateways.is_null()) gateways = base::Json::array();
                       gateways.push_back({{"address", a.address}, {"family", a.family}});
                     }
                   domains.push_back({{"name", d.name},
                                      {"vlan_id", d.vlan_id},
                                      {"routing_interface", d.routing_interface},
                                      {"description", origin_view_description(descriptions, d.routing_interface)},
                                      {"gateways", std::move(gateways)}});
                 }

                 base::Json trunks = nullptr;
                 for (const auto& p : junos::parse_bridge_ports(*interfaces)) {
                   if (trunks.is_null()) trunks = base::Json::array();
                   trunks.push_back(junos::to_json(p));
                 }
                 base::Json address_rows = nullptr;
                 for (const auto& a : addresses) {
                   if (address_rows.is_null()) address_rows = base::Json::array();
                   address_rows.push_back(junos::to_json(a));
                 }

                 // The id and inner_wan_port come from the stored record; the other values were
                 // read from the router during this request.
                 return http::json(base::Json{{"router_id", r.id},
                                              {"inner_wan_port", r.inner_wan_port},
                                              {"announced", std::move(announced)},
                                              {"unlisted", std::move(unlisted)},
                                              {"bridge_domains", std::move(domains)},
                                              {"trunk_ports", std::move(trunks)},
                                              {"addresses", std::move(address_rows)}});
               });
             }),
             slow);
}

}  // namespace cvbgp::api

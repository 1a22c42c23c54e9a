// Backbone IS-IS and iBGP of one router: the view (loopback and NET,
// adjacencies, IS-IS interfaces, backbone iBGP with live state, announced
// lists), configure (loopback, IS-IS/MPLS interfaces) and one iBGP neighbour
// added or removed. Lines come only from the backbone builders, which check
// every value they write.
#include <fmt/format.h>

#include "api/routers/router_push.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "bgp/server.hpp"
#include "http/blocking.hpp"
#include "junos/backbone.hpp"
#include "junos/bgp_groups.hpp"
#include "junos/bgp_summary.hpp"
#include "junos/isis.hpp"
#include "junos/isis_state.hpp"
#include "junos/originated_routes.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

// A second group name accepted as backbone, beside junos::kBackboneGroup.
constexpr std::string_view kBackboneGroupAlt = "IBGP-BACKBONE";

// Empty fields add no lines. isis_area counts only together with loopback_ip; sent alone it
// changes nothing.
struct BackboneConfigureRequest {
  std::string loopback_ip;
  std::string isis_area;
  std::vector<junos::ISISInterfaceParams> add_interfaces;
  std::vector<std::string> remove_interfaces;
  std::int64_t minutes = 0;
  bool dry_run = false;
};
// An empty group means the default backbone group. description is used when adding, local_address
// and local_pref only when adding with ensure_group; a removal ignores all three.
struct BackboneIBGPRequest {
  std::string action;
  std::string group;
  std::string neighbor;
  std::string description;
  bool ensure_group = false;
  std::string local_address;
  int local_pref = 0;
  std::int64_t minutes = 0;
  bool dry_run = false;
};

base::Result<void> decode_json(const base::Json& j, BackboneConfigureRequest& r) {
  return base::ObjectReader(j)
      .field("loopback_ip", r.loopback_ip)
      .field("isis_area", r.isis_area)
      .field("add_interfaces", r.add_interfaces)
      .field("remove_interfaces", r.remove_interfaces)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}
base::Result<void> decode_json(const base::Json& j, BackboneIBGPRequest& r) {
  return base::ObjectReader(j)
      .field("action", r.action)
      .field("group", r.group)
      .required("neighbor", r.neighbor)
      .field("description", r.description)
      .field("ensure_group", r.ensure_group)
      .field("local_address", r.local_address)
      .field("local_pref", r.local_pref)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

bool backbone_group(std::string_view name) { return name == junos::kBackboneGroup || name == kBackboneGroupAlt; }

template <typename T>
base::Json backbone_rows(const std::vector<T>& rows) {
  // No rows become JSON null, not an empty array, so a client has to expect both forms.
  if (rows.empty()) return nullptr;
  base::Json list = base::Json::array();
  for (const auto& row : rows) list.push_back(junos::to_json(row));
  return list;
}

// Collects the lines in a fixed order: loopback, added interfaces, removed interfaces. The first
// value a builder refuses ends the whole call, so the caller never gets a partial list.
base::Result<std::vector<std::string>> backbone_configure_lines(const BackboneConfigureRequest& r) {
  std::vector<std::string> lines;
  // Appends one builder's lines or hands its error on, leaving `lines` untouched in that case.
  auto take = [&](base::Result<junos::Lines> more) -> base::Result<void> {
    if (!more) return std::unexpected(more.error());
    lines.insert(lines.end(), more->begin(), more->end());
    return {};
  };
  if (!r.loopback_ip.empty())
    if (auto ok = take(junos::backbone_loopback_commands(r.loopback_ip, r.isis_area)); !ok) return std::unexpected(ok.error());
  for (const auto& i : r.add_interfaces)
    if (auto ok = take(junos::isis_interface_commands(i.interface, i.metric, i.mpls_mode)); !ok)
      return std::unexpected(ok.error());
  for (const auto& i : r.remove_interfaces) {
    // The trimmed name serves only the comparison, so " lo0.0 " is caught as well; the builder
    // gets the text as it was sent.
    const auto name = base::trim_space(i);
    if (name == "lo0" || name == "lo0.0")
      return base::fail("refusing to remove lo0 from IS-IS — that would kill every backbone session");
    if (auto ok = take(junos::isis_interface_remove_commands(i)); !ok) return std::unexpected(ok.error());
  }
  // Stops a request whose fields are all empty before a router is contacted, dry runs included.
  if (lines.empty()) return base::fail("nothing to configure");
  return lines;
}

}  // namespace

// Registers two guarded writes and one read. All three go through on_router_pool with the router
// pool, so each waits for its router's lane, and a session is opened only inside the job.
void RouterRoutes::add_backbone_routes(RouteTable& routes) {
  using http::Verb;
  // The same limit bounds the wait for the lane in on_router_pool.
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  // Capturing by reference works because this helper is called only while the function runs. The
  // handlers given to it run on later requests, which is why they copy `apply` instead.
  auto guarded = [&](std::string_view path, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, Verb::post, path, std::string(kRouterWriteGuard),
                       router_write_guard(write_keys_), on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };

  // Commit confirmed, then the probe; an unkept change is a 200 with a note.
  auto apply = [this](http::Request& req, const std::vector<std::string>& commands, int minutes) {
    // A missing record or key answers 400 and a failed connect 502, both from with_router, before
    // anything is pushed.
    return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
      // A refused push answers 502 with the router's output and the lines sent, so the caller can
      // see which one was at fault.
      auto done = d_.changes.push_and_probe(client, r.id, commands, minutes);
      if (!done.reply.ok())
        return http::json(
            http::Status::bad_gateway,
            base::Json{{"error", done.reply.error->message()}, {"output", done.reply.output}, {"commands", commands}});
      // Dereferenced only once the reply is ok; this relies on push_and_probe filling `kept` for
      // every successful push.
      const auto& kept = *done.kept;
      log::info("Backbone change applied", {{"router", r.id},
                                            {"commands", static_cast<std::int64_t>(commands.size())},
                                            {"confirmed", kept.confirmed}});
      base::Json answer{{"status", "applied"},
                        {"commands", commands},
                        {"output", done.reply.output},
                        {"auto_confirmed", kept.confirmed},
                        {"detail", kept.message}};
      if (kept.error) answer["auto_confirm_error"] = kept.error->message();
      // The note prefers kept.message and turns to the error text only when that message is empty.
      // Status stays "applied", so a client has to look at auto_confirmed to learn whether the
      // change will last.
      if (!kept.confirmed)
        answer["note"] = fmt::format("commit confirmed {} applied but not confirmed: {} — confirm manually or let it roll back",
                                     minutes, kept.message.empty() && kept.error ? kept.error->message() : kept.message);
      return http::json(answer);
    });
  };

  guarded("/routers/:id/backbone/configure", [apply](http::Request& req) {
    BackboneConfigureRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    // Checked ahead of the dry-run exit, so a preview refuses the same minutes a real run would.
    auto minutes = router_push_minutes(body.minutes);
    if (!minutes) return http::bad_request(minutes.error());
    auto commands = backbone_configure_lines(body);
    if (!commands) return http::bad_request(commands.error());
    // A preview returns the exact lines a real run would push, without opening a session.
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", *commands}});
    return apply(req, *commands, *minutes);
  });

  guarded("/routers/:id/backbone/ibgp", [this, apply](http::Request& req) {
    BackboneIBGPRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    if (body.group.empty()) body.group = junos::kBackboneGroup;
    // Keeps this route away from other BGP groups: the name ends up in the set and delete lines
    // below, so it must be one of the two backbone names.
    if (!backbone_group(body.group))
      return http::error(http::Status::bad_request, "group must be CV-BACKBONE or IBGP-BACKBONE");
    // The parse result is dropped and the neighbor keeps the spelling of the request; the check
    // makes sure that only an address reaches the command text.
    if (!base::IpAddress::parse(body.neighbor))
      return http::error(http::Status::bad_request, "neighbor must be an IP address");
    auto minutes = router_push_minutes(body.minutes);
    if (!minutes) return http::bad_request(minutes.error());

    std::vector<std::string> commands;
    if (body.action == "add") {
      // Without ensure_group just the neighbor line is produced, and the group is taken to exist
      // on the router.
      if (body.ensure_group) {
        std::string local = body.local_address;
        // A local_address in the request wins. Otherwise the router is asked for its loopback, so
        // even a dry run can contact it here.
        if (local.empty()) {
          // Any failure on the way leaves it empty; the answer below says so.
          (void)d_.access.with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
            if (auto lo = junos::get_loopback_iso(client)) local = lo->loopback;
          });
        }
        if (local.empty())
          return http::error(http::Status::bad_request,
                             "ensure_group needs a local_address (no lo0 /32 found on the router)");
        // The group is built with this server's own AS number, the peers being internal ones.
        auto group = junos::backbone_ibgp_group_commands(body.group, d_.bgp.local_asn(), local, body.local_pref);
        if (!group) return http::bad_request(group.error());
        commands = std::move(*group);
      }
      auto neighbor = junos::backbone_ibgp_neighbor_command(body.group, body.neighbor, body.description);
      if (!neighbor) return http::bad_request(neighbor.error());
      // Goes after any group lines, so the list reads group first, then its member.
      commands.push_back(std::move(*neighbor));
    } else if (body.action == "remove") {
      // Formatted in place, since both values were narrowed above: the group to two fixed names,
      // the neighbor to a parsable address. Whether that neighbor is configured is not looked up
      // first.
      commands.push_back(fmt::format("delete protocols bgp group {} neighbor {}", body.group, body.neighbor));
    } else {
      return http::error(http::Status::bad_request, "action must be add or remove");
    }
    // For an add with ensure_group the preview holds the loopback found on the router, not a
    // placeholder.
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", commands}});
    return apply(req, commands, *minutes);
  });

  routes.add(api::Access::api, Verb::get, "/routers/:id/backbone",
             on_router_pool(ctx_.router_pool, [this](http::Request& req) {
               // All reads share one session. Loopback, adjacencies, interfaces, groups and
               // routing-options are essential, and the first to fail ends the view with a 502
               // naming it; the BGP summary and the prefix lists may fail and merely leave gaps.
               return with_router(req.param("id"), [&](junos::MX204& client, const store::Router& r) {
                 auto lo = junos::get_loopback_iso(client);
                 if (!lo) return http::error(http::Status::bad_gateway, "read lo0: " + lo.error().message());
                 auto adjacencies = junos::get_isis_adjacencies(client);
                 if (!adjacencies)
                   return http::error(http::Status::bad_gateway,
                                      "show isis adjacency: " + adjacencies.error().message());
                 auto interfaces = junos::get_isis_interfaces(client);
                 if (!interfaces)
                   return http::error(http::Status::bad_gateway,
                                      "show isis interface: " + interfaces.error().message());
                 // Stays empty when the router has no loopback or no NET can be derived from it.
                 // The derivation uses the default area, whatever area the router is configured
                 // with.
                 std::string expected;
                 if (!lo->loopback.empty())
                   if (auto net = junos::isis_net(lo->loopback, junos::kDefaultISISArea)) expected = *net;
                 auto groups = junos::get_bgp_groups(client);
                 if (!groups)
                   return http::error(http::Status::bad_gateway, "read bgp groups: " + groups.error().message());
                 std::map<std::string, junos::BGPNeighbor, std::less<>> live;
                 // A failed summary leaves the map empty, and the rows then lack "live". The key
                 // is copied before the neighbor is moved into the map; of two entries with the
                 // same address the first stays.
                 if (auto summary = junos::get_bgp_summary(client))
                   for (auto& n : *summary) live.emplace(n.peer_address, std::move(n));

                 // Stays an empty array when no backbone neighbor is configured, unlike the lists
                 // from backbone_rows.
                 base::Json ibgp = base::Json::array();
                 for (const auto& g : *groups) {
                   if (!backbone_group(g.name)) continue;
                   for (const auto& n : g.neighbors) {
                     base::Json row{{"group", g.name}, {"neighbor", n}};
                     // Matched as plain text, so the configuration and the summary must spell an
                     // address alike; if they differ, the row appears without "live".
                     if (auto it = live.find(n); it != live.end())
                       row["live"] = {{"state", it->second.state},
                                      {"peer_as", it->second.peer_asn},
                                      {"accepted", it->second.accepted_pfx},
                                      {"received", it->second.received_pfx},
                                      {"uptime", it->second.uptime}};
                     ibgp.push_back(std::move(row));
                   }
                 }

                 auto options = junos::get_config_set(client, "routing-options");
                 if (!options)
                   return http::error(http::Status::bad_gateway, "read routing-options: " + options.error().message());
                 const auto originated = junos::parse_originated_routes(*options);
                 base::Json announced = base::Json::object();
                 for (std::string_view list : {"CORV", "CORV6"}) {
                   auto entries = junos::get_prefix_list(client, list);
                   // A list that can't be read is left out of "announced" altogether, while one
                   // that was read but is empty shows as an empty array.
                   if (!entries) continue;
                   base::Json rows = base::Json::array();
                   for (const auto& e : *entries) {
                     // The canonical form is used for the lookup only; the answer shows the prefix
                     // as the list has it.
                     auto route = originated.find(junos::canonical_cidr(e.prefix));
                     const bool is_originated = route != originated.end();
                     rows.push_back({{"prefix", e.prefix},
                                     {"originated", is_originated},
                                     {"origin_type", is_originated ? route->second.type : std::string()}});
                   }
                   announced[std::string(list)] = std::move(rows);
                 }

                 // No NET on the router is never ok. A NET with nothing to compare against passes,
                 // and otherwise the two texts must be identical.
                 const bool net_ok = lo->iso_address.empty() ? false : expected.empty() || expected == lo->iso_address;
                 // isis_area is the built-in default the expected NET was computed with, not a
                 // value read from the router.
                 return http::json(base::Json{{"router_id", r.id},
                                              {"loopback_ip", lo->loopback},
                                              {"net", lo->iso_address},
                                              {"expected_net", expected},
                                              {"net_ok", net_ok},
                                              {"isis_area", std::string(junos::kDefaultISISArea)},
                                              {"adjacencies", backbone_rows(*adjacencies)},
                                              {"interfaces", backbone_rows(*interfaces)},
                                              {"ibgp", std::move(ibgp)},
                                              {"announced", std::move(announced)},
                                              {"local_asn", d_.bgp.local_asn()}});
               });
             }),
             slow);
}

}  // namespace cvbgp::api

// Bridge domains: create (domain, irb unit with gateways and description,
// trunk ports) and delete (domain, its VLAN on every port, optionally the irb
// unit). No builder stands between the request and the lines, so every value
// is checked here before a line is written.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "api/routers/router_push.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "http/blocking.hpp"
#include "junos/bridge_domains.hpp"
#include "junos/quoting.hpp"
#include "junos/views.hpp"

namespace cvbgp::api {

namespace {

// Creates and deletes bridge domains by turning a request into configuration lines and pushing
// them. Create works from the request alone: it checks each value, builds all lines and then
// either returns them or pushes them. Delete has to read the router first, because the ports that
// carry the VLAN and the statement each one uses are known only from its configuration. Both end
// in the same push step, and a dry run stops just before it with the same lines a real call would
// push. The write guard covers both routes.
constexpr std::size_t kBridgeNameMax = 63;
constexpr std::int64_t kBridgeVlanMax = 4094;

struct BridgeDomainCreateRequest {
  std::string name;
  std::int64_t vlan_id = 0;
  std::vector<std::string> trunk_ports;
  std::string gateway;
  std::string gateway6;
  std::string description;
  std::int64_t minutes = 0;
  bool dry_run = false;
};

// Only the name and the VLAN are required; fields left out keep the defaults of the struct, so an
// absent gateway or description is an empty string and adds no line.
base::Result<void> decode_json(const base::Json& j, BridgeDomainCreateRequest& r) {
  return base::ObjectReader(j)
      .required("name", r.name)
      .required("vlan_id", r.vlan_id)
      .field("trunk_ports", r.trunk_ports)
      .field("gateway", r.gateway)
      .field("gateway6", r.gateway6)
      .field("description", r.description)
      .field("minutes", r.minutes)
      .field("dry_run", r.dry_run)
      .finish();
}

// ^[A-Za-z0-9][A-Za-z0-9_.-]*$
bool bridge_domain_name_ok(std::string_view name) {
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !alnum(name[0])) return false;
  for (char c : name)
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// ^[a-z][a-zA-Z0-9/:-]*$: a physical interface, no unit.
bool bridge_trunk_port_ok(std::string_view port) {
  if (port.empty() || port[0] < 'a' || port[0] > 'z') return false;
  for (char c : port) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == ':' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// No quote, backslash or control character: the text goes between quotes as it is.
bool bridge_description_ok(std::string_view text) {
  for (unsigned char c : text)
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

// True for ::ffff:a.b.c.d, which is ten zero bytes, two 0xff bytes and then the four bytes of the
// IPv4 address.
bool bridge_v4_mapped(const base::IpAddress& a) {
  if (!a.is_v6()) return false;
  const std::uint8_t* b = a.data();
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

// The irb address line of one gateway. The host part is kept; an IPv4-mapped
// address is written as the IPv4 address it stands for.
base::Result<std::string> bridge_gateway_line(std::string_view vlan, std::string_view sent, std::string_view family) {
  const std::string_view text = base::trim_space(sent);
  const auto not_cidr = [&] { return base::fail("gateway must be CIDR like 192.0.2.137/29 (got {:?})", std::string(sent)); };
  const auto slash = text.find('/');
  // Prefix::parse alone is not enough: the slash is needed to cut out the address, which is parsed
  // separately because the line must name the gateway itself and not the network.
  if (slash == std::string_view::npos || !base::Prefix::parse(text)) return not_cidr();
  auto ip = base::IpAddress::parse(text.substr(0, slash));
  if (!ip) return not_cidr();
  const bool v4 = ip->is_v4() || bridge_v4_mapped(*ip);
  // A mapped address counts as IPv4, so it is accepted as gateway and refused as gateway6.
  if (v4 != (family == "inet")) return base::fail("gateway {} does not match family {}", sent, family);
  std::string address(text);
  if (bridge_v4_mapped(*ip)) {
    const int length = base::Prefix::parse(text)->length() - 96;
    if (length < 0) return not_cidr();
    address = fmt::format("{}/{}", base::IpAddress::v4(ip->data() + 12).to_string(), length);
  }
  return fmt::format("set interfaces irb unit {} family {} address {}", vlan, family, address);
}

// Returns either the complete list or an error, never a partial list. VLAN 100 named "blue" gives
// "set bridge-domains blue vlan-id 100" and "routing-interface irb.100", so the irb unit number
// equals the VLAN. Ports, description and gateways follow.
base::Result<std::vector<std::string>> bridge_domain_create_lines(const BridgeDomainCreateRequest& r) {
  if (!bridge_domain_name_ok(r.name) || r.name.size() > kBridgeNameMax)
    return base::fail("bad bridge-domain name (Junos identifier, max 63)");
  if (r.vlan_id < 1 || r.vlan_id > kBridgeVlanMax) return base::fail("vlan_id must be 1-4094");
  const std::string v = std::to_string(r.vlan_id);
  std::vector<std::string> lines{
      fmt::format("set bridge-domains {} vlan-id {}", r.name, v),
      fmt::format("set bridge-domains {} routing-interface irb.{}", r.name, v),
  };
  for (const auto& sent : r.trunk_ports) {
    const std::string port(base::trim_space(sent));
    if (!bridge_trunk_port_ok(port))
      return base::fail("trunk port must be a physical interface like et-0/0/0 (got {:?})", port);
    lines.push_back(fmt::format("set interfaces {} unit 0 family bridge interface-mode trunk", port));
    // A set on a vlan-id-list adds to it, so VLANs the port already carries stay.
    lines.push_back(fmt::format("set interfaces {} unit 0 family bridge vlan-id-list {}", port, v));
  }
  if (!r.description.empty()) {
    if (!bridge_description_ok(r.description)) return base::fail("description cannot contain quotes or newlines");
    lines.push_back(fmt::format("set interfaces irb unit {} description \"{}\"", v, r.description));
  }
  const std::pair<std::string_view, std::string_view> gateways[] = {{r.gateway, "inet"}, {r.gateway6, "inet6"}};
  for (auto [sent, family] : gateways) {
    if (sent.empty()) continue;
    auto line = bridge_gateway_line(v, sent, family);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  return lines;
}

// Go's Sscanf("%d") into a value that starts at 5: a leading decimal number, else 5.
std::int64_t bridge_delete_minutes(std::string_view text) {
  std::int64_t v = 5;
  const char* begin = text.data();
  if (!text.empty() && text[0] == '+') ++begin;
  std::int64_t parsed = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), parsed);
  // Trailing text is ignored: "10m" gives 10 and "+7" gives 7. Text without a leading number, or a
  // number too large for 64 bits, leaves the 5. The range is checked afterwards by
  // router_push_minutes().
  if (ec == std::errc() && end != begin) v = parsed;
  return v;
}

bool bridge_vlan_number(std::string_view v) {
  return !v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// The handlers capture `this`, so the object must outlive the table. `guarded` captures by
// reference and is used only while registering; `push` is copied into the handlers that call it
// later.
void RouterRoutes::add_bridge_domain_routes(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  auto guarded = [&](Verb verb, std::string_view path, std::function<http::Response(http::Request&)> h) {
    routes.add_guarded(api::Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(write_keys_),
                       on_router_pool(ctx_.router_pool, std::move(h)), slow);
  };
  auto push = [this](http::Request& req, const std::vector<std::string>& commands, int minutes) {
    if (auto pushed = d_.changes.shared_list_push(req.param("id"), commands, minutes); !pushed)
      return http::json(http::Status::bad_gateway,
                        base::Json{{"error", pushed.error().message()}, {"commands", commands}});
    return http::json(base::Json{{"status", "applied"}, {"commands", commands}});
  };

  guarded(Verb::post, "/routers/:id/bridge-domains", [push](http::Request& req) {
    BridgeDomainCreateRequest body;
    if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
    auto commands = bridge_domain_create_lines(body);
    if (!commands) return http::bad_request(commands.error());
    // Checked before the dry-run branch, so a preview refuses the same minutes a real call would.
    auto minutes = router_push_minutes(body.minutes);
    if (!minutes) return http::bad_request(minutes.error());
    if (body.dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", *commands}});
    return push(req, *commands, *minutes);
  });

  guarded(Verb::delete_, "/routers/:id/bridge-domains/:name", [this, push](http::Request& req) {
    const std::string name(req.param("name"));
    if (!bridge_domain_name_ok(name)) return http::error(http::Status::bad_request, "bad bridge-domain name");
    auto minutes = router_push_minutes(bridge_delete_minutes(req.query("minutes").value_or("5")));
    if (!minutes) return http::bad_request(minutes.error());
    // Only the exact text "true" switches a flag on; "1" or "True" leaves it off.
    const bool remove_irb = req.query("remove_irb").value_or("") == "true";
    const bool dry_run = req.query("dry_run").value_or("") == "true";

    // Both results start as failures, so a read that did not happen counts as failed. This covers
    // the interfaces when reading the domains already failed.
    base::Result<std::string> domains_text = base::fail("not read");
    base::Result<std::string> interfaces_text = base::fail("not read");
    bool reached = false;
    auto read = with_router(req.param("id"), [&](junos::MX204& client, const store::Router&) {
      reached = true;
      domains_text = junos::get_config_set(client, "bridge-domains");
      if (domains_text) interfaces_text = junos::get_config_set(client, "interfaces");
      return http::empty(http::Status::ok);
    });
    // with_router() can answer without running the callback. Its response is then the one to
    // return; otherwise `read` is just the empty placeholder.
    if (!reached) return read;
    if (!domains_text || !interfaces_text)
      return http::error(http::Status::bad_gateway, "failed to read router config");

    const auto domains = junos::parse_bridge_domains(*domains_text);
    auto domain = std::ranges::find(domains, name, &junos::BridgeDomain::name);
    if (domain == domains.end())
      return http::error(http::Status::not_found, fmt::format("bridge domain {} not found on router", name));

    std::vector<std::string> commands{fmt::format("delete bridge-domains {}", name)};
    // A VLAN written as anything but a number ("none", "all") names no unit.
    const std::string& v = domain->vlan_id;
    // With a non-numeric VLAN only the domain itself is deleted, and remove_irb has no effect
    // because there is no number to name a unit with.
    if (bridge_vlan_number(v)) {
      for (const auto& port : junos::parse_bridge_ports(*interfaces_text)) {
        // "et-0/0/0.0" splits at the last dot into port "et-0/0/0" and unit "0". An entry without
        // a unit is passed over.
        auto dot = port.interface.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string physical = port.interface.substr(0, dot);
        const std::string unit = port.interface.substr(dot + 1);
        // The names come from the router's configuration but go into new command lines, so they
        // are checked like request input; an entry that does not pass is skipped.
        if (!junos::check_interface(physical) || unit.empty() ||
            unit.find_first_not_of("0123456789") != std::string::npos)
          continue;
        // The delete names the statement the VLAN was written with: a
        // "vlan-id-list" delete leaves a "vlan-id" line in place.
        for (const auto& vlan : port.vlans) {
          if (vlan.id != v) continue;
          auto line = fmt::format("delete interfaces {} unit {} family bridge {} {}", physical, unit, vlan.statement, v);
          // Each delete is added once even when a port lists the VLAN twice under the same
          // statement.
          if (std::ranges::find(commands, line) == commands.end()) commands.push_back(std::move(line));
        }
      }
      // The unit follows the VLAN number, the same rule create uses for irb.
      if (remove_irb) commands.push_back(fmt::format("delete interfaces irb unit {}", v));
    }
    if (dry_run) return http::json(base::Json{{"status", "previewed"}, {"commands", commands}});
    return push(req, commands, *minutes);
  });
}

}  // namespace cvbgp::api

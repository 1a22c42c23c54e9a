/*
 * Turns an operator's prefix text into a canonical network, and builds the Junos set and delete
 * lines that originate or withdraw it. Parsing settles the address family, and that flag then
 * selects both the prefix list and the routing table the line is written for. Withdrawal works
 * from a route read off the router instead, so it follows the table and type found there.
 */
#include "api/routers/prefix_origin.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::api {

namespace {

constexpr int kMappedBits = 96;

// A cheap filter ahead of the real parser: one slash with text on both sides, and only address
// characters and digits around it. A second slash fails because it lands in the length part.
bool announce_prefix_shape(std::string_view t) {
  auto slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return false;
  auto address = t.substr(0, slash);
  auto length = t.substr(slash + 1);
  return address.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos &&
         length.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_v4_mapped(const base::IpAddress& a) {
  if (!a.is_v6()) return false;
  const std::uint8_t* b = a.data();
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

base::Result<AnnouncePrefix> parse_announce_prefix(std::string_view text) {
  const std::string trimmed(base::trim_space(text));
  if (!announce_prefix_shape(trimmed))
    return base::fail("prefix must be CIDR like 203.0.113.0/24 or 2001:db8::/32 (got {:?})", trimmed);
  auto prefix = base::Prefix::parse(trimmed);
  if (!prefix) return base::fail("invalid prefix {:?}", trimmed);
  // Judged on the address as written: masking a short length can clear the mapping's bits.
  auto written = base::IpAddress::parse(std::string_view(trimmed).substr(0, trimmed.find('/')));
  if (written && is_v4_mapped(*written)) {
    if (prefix->length() < kMappedBits) return base::fail("invalid prefix {:?}", trimmed);
    base::Prefix v4(base::IpAddress::v4(written->data() + 12), prefix->length() - kMappedBits);
    return AnnouncePrefix{v4.to_string(), false};
  }
  return AnnouncePrefix{prefix->to_string(), prefix->family() == base::Family::v6};
}

std::string_view origin_list_name(bool is_ipv6) { return is_ipv6 ? "CORV6" : "CORV"; }

base::Result<std::vector<std::string>> originate_commands(const AnnouncePrefix& prefix, std::string_view method) {
  const std::string_view options = prefix.is_ipv6 ? "routing-options rib inet6.0 " : "routing-options ";
  if (method.empty() || method == "bgp-static") return std::vector<std::string>{fmt::format("set {}bgp-static route {}", options, prefix.prefix)};
  if (method == "discard") return std::vector<std::string>{fmt::format("set {}static route {} discard", options, prefix.prefix)};
  return base::fail("method must be bgp-static or discard (got {:?})", std::string(method));
}

base::Result<std::string> withdraw_command(const junos::OriginatedRoute& route) {
  std::string options = "routing-options ";
  if (!route.rib.empty()) {
    // The table name is pasted into the command, so it has to pass as a plain name first.
    if (auto ok = junos::check_name("RIB", route.rib); !ok) return std::unexpected(ok.error());
    options = fmt::format("routing-options rib {} ", route.rib);
  }
  // Reject routes are deleted as statics just like discard ones; a type matched by neither test
  // here falls through to bgp-static.
  if (route.type == "discard" || route.type == "reject") return fmt::format("delete {}static route {}", options, route.raw);
  if (route.type == "aggregate") return fmt::format("delete {}aggregate route {}", options, route.raw);
  return fmt::format("delete {}bgp-static route {}", options, route.raw);
}

}  // namespace cvbgp::api

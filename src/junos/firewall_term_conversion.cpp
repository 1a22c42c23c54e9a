#include "junos/firewall_term_conversion.hpp"

#include <fmt/format.h>

#include "junos/quoting.hpp"

namespace cvbgp::junos {

base::Result<std::string> prefix_list_ref_field(std::string_view address_field) {
  if (address_field == "address") return std::string("prefix-list");
  if (address_field == "source-address") return std::string("source-prefix-list");
  if (address_field == "destination-address") return std::string("destination-prefix-list");
  return base::fail("unsupported address field {:?}", std::string(address_field));
}

base::Result<Lines> convert_term_addresses_commands(const FirewallFilterTerm& term, std::string_view address_field,
                                                    std::string_view prefix_list,
                                                    const std::vector<std::string>& addresses) {
  if (addresses.empty())
    return base::fail("term {}/{} has no inline {} entries to convert", term.filter, term.term, address_field);
  if (auto it = term.except_addresses.find(std::string(address_field));
      it != term.except_addresses.end() && !it->second.empty())
    return base::fail("term {}/{} has `except` entries on {} \u2014 not safe to auto-convert", term.filter, term.term,
                      address_field);
  auto ref = prefix_list_ref_field(address_field);
  if (!ref) return base::fail(ref.error());

  for (auto check : {check_name("filter family", term.family), check_name("filter name", term.filter),
                     check_name("term name", term.term), check_name("prefix-list name", prefix_list)}) {
    if (!check) return base::fail(check.error());
  }
  for (const auto& a : addresses) {
    if (auto ok = check_route_argument(a); !ok)
      return base::fail(ok.error().wrapf("term {}/{}", term.filter, term.term));
  }

  const std::string where =
      fmt::format("firewall family {} filter {} term {} from", term.family, term.filter, term.term);
  Lines lines;
  for (const auto& a : addresses) lines.push_back(fmt::format("set policy-options prefix-list {} {}", prefix_list, a));
  lines.push_back(fmt::format("set {} {} {}", where, *ref, prefix_list));
  for (const auto& a : addresses) lines.push_back(fmt::format("delete {} {} {}", where, address_field, a));
  return lines;
}

}  // namespace cvbgp::junos

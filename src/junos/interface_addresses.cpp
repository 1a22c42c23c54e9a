#include "junos/interface_addresses.hpp"

#include <set>
#include <utility>

#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {

std::vector<InterfaceAddress> parse_interface_addresses(std::string_view text) {
  std::vector<InterfaceAddress> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 9 || f[0] != "set" || f[1] != "interfaces" || f[3] != "unit" || f[5] != "family" ||
        (f[6] != "inet" && f[6] != "inet6") || f[7] != "address")
      continue;
    std::string unit = std::string(f[2]) + "." + std::string(f[4]);
    if (!seen.emplace(unit, std::string(f[8])).second) continue;
    out.push_back({std::move(unit), std::string(f[6]), std::string(f[8])});
  }
  return out;
}

base::Json to_json(const InterfaceAddress& a) {
  return {{"interface", a.interface}, {"family", a.family}, {"address", a.address}};
}

}  // namespace cvbgp::junos

#include "junos/originated_routes.hpp"

#include <span>

#include "base/ip.hpp"
#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {

std::string canonical_cidr(std::string_view text) {
  std::string_view t = internal::trim(text);
  if (auto p = base::Prefix::parse(t)) return p->to_string();
  return std::string(t);
}

std::map<std::string, OriginatedRoute> parse_originated_routes(std::string_view text) {
  std::map<std::string, OriginatedRoute> out;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 3 || f[0] != "set" || f[1] != "routing-options") continue;
    std::string_view rib;
    std::span<const std::string_view> rest(f.begin() + 2, f.end());
    if (f[2] == "rib" && f.size() >= 4) {
      rib = f[3];
      rest = std::span<const std::string_view>(f.begin() + 4, f.end());
    }
    if (rest.size() < 3 || rest[1] != "route") continue;
    std::string_view type;
    if (rest[0] == "aggregate" || rest[0] == "bgp-static") {
      type = rest[0];
    } else if (rest[0] == "static" && rest.size() >= 4 && (rest[3] == "discard" || rest[3] == "reject")) {
      type = rest[3];
    } else {
      continue;
    }
    out[canonical_cidr(rest[2])] = {std::string(type), std::string(rest[2]), std::string(rib)};
  }
  return out;
}

base::Json to_json(const OriginatedRoute& r) {
  base::Json j = {{"type", r.type}, {"raw", r.raw}};
  if (!r.rib.empty()) j["rib"] = r.rib;
  return j;
}

}  // namespace cvbgp::junos

#include "policy/community_group.hpp"

#include <fmt/format.h>

namespace cvbgp::policy {

std::string own_community(std::uint32_t asn, std::uint16_t n) { return fmt::format("{}:0:{}", asn, n); }

std::string junos_community(std::uint32_t asn, std::uint16_t n) {
  if (asn < 65536) return fmt::format("{}:{}", asn, n);
  return fmt::format("target:{}L:{}", asn, n);
}

void to_json(base::Json& j, const CommunityEntry& e) {
  j = base::Json::object();
  j["id"] = e.id;
  j["name"] = e.name;
  j["value"] = e.value;
  j["junos_value"] = e.junos_value;
  j["description"] = e.description;
}

void to_json(base::Json& j, const CommunityGroup& g) {
  j = base::Json::object();
  j["id"] = g.id;
  j["name"] = g.name;
  j["description"] = g.description;
  j["range_start"] = g.range_start;
  j["range_end"] = g.range_end;
  j["entries"] = g.entries.empty() ? base::Json::array() : base::Json(g.entries);
}

base::Result<void> decode_json(const base::Json& j, CommunityEntry& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("value", out.value)
      .field("junos_value", out.junos_value)
      .field("description", out.description)
      .finish();
}

base::Result<void> decode_json(const base::Json& j, CommunityGroup& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("description", out.description)
      .field("range_start", out.range_start)
      .field("range_end", out.range_end)
      .field("entries", out.entries)
      .finish();
}

}  // namespace cvbgp::policy

// The operator's own large communities, grouped with a number range each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::policy {

struct CommunityEntry {
  std::string id;  // key within its group, not checked for uniqueness
  std::string name;
  std::string value;        // as policy rules write it, e.g. "65550:0:100"
  std::string junos_value;  // as written into Junos configuration
  std::string description;

  friend bool operator==(const CommunityEntry&, const CommunityEntry&) = default;
};

struct CommunityGroup {
  std::string id;
  std::string name;
  std::string description;
  std::uint16_t range_start = 0;
  std::uint16_t range_end = 0;  // inclusive
  std::vector<CommunityEntry> entries;  // in the order they were added

  friend bool operator==(const CommunityGroup&, const CommunityGroup&) = default;
};

// An own community: "<asn>:0:<n>".
std::string own_community(std::uint32_t asn, std::uint16_t n);
// Its Junos form: "<asn>:<n>" below ASN 65536, else "target:<asn>L:<n>".
std::string junos_community(std::uint32_t asn, std::uint16_t n);

void to_json(base::Json& j, const CommunityEntry& e);
void to_json(base::Json& j, const CommunityGroup& g);
base::Result<void> decode_json(const base::Json& j, CommunityEntry& out);
base::Result<void> decode_json(const base::Json& j, CommunityGroup& out);

}  // namespace cvbgp::policy

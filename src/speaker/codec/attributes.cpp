#include "speaker/codec/attributes.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvbgp::speaker {
namespace {

struct Hasher {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  void add(const base::IpAddress& a) {
    add(static_cast<std::uint64_t>(a.family()));
    for (std::size_t i = 0; i < a.size(); ++i) add(a.data()[i]);
  }
  template <typename T>
  void add(const std::optional<T>& v) {
    add(v.has_value());
    if (v) add(*v);
  }
};

}  // namespace

std::string_view origin_name(Origin origin) {
  switch (origin) {
    case Origin::igp: return "igp";
    case Origin::egp: return "egp";
    case Origin::incomplete: return "incomplete";
  }
  return "unknown";
}

std::optional<base::IpAddress> Attributes::next_hop_for(bool v6) const {
  if (mp_next_hop) return mp_next_hop;
  if (!v6) return next_hop;
  return std::nullopt;
}

bool Attributes::has_community(Community community) const {
  return std::find(communities.begin(), communities.end(), community) != communities.end();
}

std::size_t Attributes::hash() const {
  Hasher h;
  h.add(origin ? static_cast<std::uint64_t>(*origin) + 1 : 0);
  h.add(as_path.has_value());
  if (as_path) {
    for (const auto& segment : as_path->segments) {
      h.add(static_cast<std::uint64_t>(segment.type) << 32 | segment.asns.size());
      for (const auto asn : segment.asns) h.add(asn);
    }
  }
  h.add(next_hop);
  h.add(mp_next_hop);
  h.add(mp_link_local);
  h.add(med);
  h.add(local_pref);
  h.add(atomic_aggregate);
  h.add(aggregator.has_value());
  if (aggregator) {
    h.add(aggregator->asn);
    h.add(aggregator->address);
  }
  for (const auto c : communities) h.add(c);
  h.add(originator_id);
  for (const auto id : cluster_list) h.add(id);
  for (const auto& c : extended_communities) {
    std::uint64_t v = 0;
    for (const auto b : c.bytes) v = v << 8 | b;
    h.add(v);
  }
  for (const auto& c : large_communities) {
    h.add(c.global);
    h.add(static_cast<std::uint64_t>(c.local1) << 32 | c.local2);
  }
  for (const auto& raw : unknown) {
    h.add(static_cast<std::uint64_t>(raw.code) << 8 | raw.flags);
    for (const auto b : raw.value) h.add(b);
  }
  return static_cast<std::size_t>(h.h);
}

std::vector<std::string> Attributes::format() const {
  std::vector<std::string> out;
  if (origin) out.push_back(fmt::format("ORIGIN {}", origin_name(*origin)));
  if (as_path) out.push_back(fmt::format("AS_PATH {}", as_path->to_string()));
  if (next_hop) out.push_back(fmt::format("NEXT_HOP {}", next_hop->to_string()));
  if (med) out.push_back(fmt::format("MULTI_EXIT_DISC {}", *med));
  if (local_pref) out.push_back(fmt::format("LOCAL_PREF {}", *local_pref));
  if (atomic_aggregate) out.push_back("ATOMIC_AGGREGATE");
  if (aggregator) out.push_back(fmt::format("AGGREGATOR {} {}", aggregator->asn, aggregator->address.to_string()));
  if (!communities.empty()) {
    std::vector<std::string> texts;
    for (const auto c : communities) texts.push_back(community_to_string(c));
    out.push_back(fmt::format("COMMUNITIES {}", fmt::join(texts, " ")));
  }
  if (originator_id) out.push_back(fmt::format("ORIGINATOR_ID {}", originator_id->to_string()));
  if (!cluster_list.empty()) {
    std::vector<std::string> texts;
    for (const auto id : cluster_list) texts.push_back(base::IpAddress::v4(id).to_string());
    out.push_back(fmt::format("CLUSTER_LIST {}", fmt::join(texts, " ")));
  }
  if (mp_next_hop) {
    out.push_back(mp_link_local
                      ? fmt::format("MP_REACH_NLRI next hop {} {}", mp_next_hop->to_string(), mp_link_local->to_string())
                      : fmt::format("MP_REACH_NLRI next hop {}", mp_next_hop->to_string()));
  }
  if (!extended_communities.empty()) {
    std::vector<std::string> texts;
    for (const auto& c : extended_communities) texts.push_back(c.to_string());
    out.push_back(fmt::format("EXTENDED_COMMUNITIES {}", fmt::join(texts, " ")));
  }
  if (!large_communities.empty()) {
    std::vector<std::string> texts;
    for (const auto& c : large_communities) texts.push_back(c.to_string());
    out.push_back(fmt::format("LARGE_COMMUNITY {}", fmt::join(texts, " ")));
  }
  for (const auto& raw : unknown) {
    out.push_back(fmt::format("ATTRIBUTE {} flags 0x{:02x} 0x{:02x}", raw.code, raw.flags, fmt::join(raw.value, "")));
  }
  return out;
}

}  // namespace cvbgp::speaker

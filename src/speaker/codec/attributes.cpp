#include "speaker/codec/attributes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "speaker/codec/internal/attribute_descriptors.hpp"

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
  if (v6) return mp_next_hop && mp_next_hop->is_v6() ? mp_next_hop : std::nullopt;
  if (next_hop) return next_hop;
  return mp_next_hop && mp_next_hop->is_v4() ? mp_next_hop : std::nullopt;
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
  for (const auto& descriptor : internal::attribute_descriptors()) {
    if (!descriptor.format) continue;
    if (auto text = descriptor.format(*this)) {
      out.push_back(text->empty() ? std::string(descriptor.name) : fmt::format("{} {}", descriptor.name, *text));
    }
  }
  for (const auto& raw : unknown) {
    out.push_back(fmt::format("ATTRIBUTE {} flags 0x{:02x} 0x{:02x}", raw.code, raw.flags, fmt::join(raw.value, "")));
  }
  return out;
}

}  // namespace cvbgp::speaker

// AS_PATH values and the 2-octet/4-octet merging of RFC 6793.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/compact_vector.hpp"

namespace cvbgp::speaker {

enum class AsSegmentType : std::uint8_t {
  set = 1,
  sequence = 2,
  confed_sequence = 3,
  confed_set = 4,
};

struct AsSegment {
  AsSegmentType type = AsSegmentType::sequence;
  base::CompactVector<std::uint32_t> asns;

  friend bool operator==(const AsSegment&, const AsSegment&) = default;
};

struct AsPath {
  base::CompactVector<AsSegment> segments;

  bool empty() const { return segments.empty(); }
  // Path length for best-path selection: a sequence counts its members, a
  // set counts one, confederation segments count nothing.
  std::size_t length() const;
  // Every AS number of every segment, in order.
  std::vector<std::uint32_t> flat() const;
  // The first AS of a leading sequence, for the neighbour-AS check.
  std::optional<std::uint32_t> first_as() const;
  // The last AS of the path (the originator); nullopt for an empty path.
  std::optional<std::uint32_t> origin_as() const;
  bool contains(std::uint32_t asn) const;
  bool needs_four_octets() const;
  // `asn` put in front `count` times, into a leading sequence (split at 255).
  AsPath prepended(std::uint32_t asn, std::size_t count = 1) const;
  // "64500 64501 {64502 64503}"; confederation segments in ( ) and [ ].
  std::string to_string() const;

  friend bool operator==(const AsPath&, const AsPath&) = default;
};

// The AS_PATH a 2-octet peer's AS_PATH and AS4_PATH stand for: when AS_PATH
// has fewer ASes than AS4_PATH, AS4_PATH is ignored; otherwise the leading
// ASes of AS_PATH are kept and the rest is AS4_PATH.
AsPath merge_as4_path(const AsPath& as_path, const AsPath& as4_path);

}  // namespace cvbgp::speaker

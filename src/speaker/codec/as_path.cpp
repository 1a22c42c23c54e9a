#include "speaker/codec/as_path.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvbgp::speaker {

std::size_t AsPath::length() const {
  std::size_t n = 0;
  for (const auto& segment : segments) {
    if (segment.type == AsSegmentType::sequence) n += segment.asns.size();
    if (segment.type == AsSegmentType::set) n += 1;
  }
  return n;
}

std::vector<std::uint32_t> AsPath::flat() const {
  std::vector<std::uint32_t> out;
  for (const auto& segment : segments) out.insert(out.end(), segment.asns.begin(), segment.asns.end());
  return out;
}

std::optional<std::uint32_t> AsPath::first_as() const {
  if (segments.empty() || segments.front().type != AsSegmentType::sequence || segments.front().asns.empty()) {
    return std::nullopt;
  }
  return segments.front().asns.front();
}

std::optional<std::uint32_t> AsPath::origin_as() const {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (!it->asns.empty()) return it->asns.back();
  }
  return std::nullopt;
}

bool AsPath::contains(std::uint32_t asn) const {
  return std::any_of(segments.begin(), segments.end(), [asn](const AsSegment& s) {
    return std::find(s.asns.begin(), s.asns.end(), asn) != s.asns.end();
  });
}

bool AsPath::needs_four_octets() const {
  return std::any_of(segments.begin(), segments.end(), [](const AsSegment& s) {
    return std::any_of(s.asns.begin(), s.asns.end(), [](std::uint32_t asn) { return asn > 0xFFFF; });
  });
}

AsPath AsPath::prepended(std::uint32_t asn, std::size_t count) const {
  AsPath out = *this;
  while (count > 0) {
    if (out.segments.empty() || out.segments.front().type != AsSegmentType::sequence ||
        out.segments.front().asns.size() >= 255) {
      out.segments.insert(out.segments.begin(), AsSegment{AsSegmentType::sequence, {}});
    }
    auto& asns = out.segments.front().asns;
    const std::size_t room = std::min<std::size_t>(count, 255 - asns.size());
    asns.insert(asns.begin(), room, asn);
    count -= room;
  }
  return out;
}

std::string AsPath::to_string() const {
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += ' ';
    const char* open = "";
    const char* close = "";
    switch (segment.type) {
      case AsSegmentType::set: open = "{", close = "}"; break;
      case AsSegmentType::confed_sequence: open = "(", close = ")"; break;
      case AsSegmentType::confed_set: open = "[", close = "]"; break;
      case AsSegmentType::sequence: break;
    }
    out += fmt::format("{}{}{}", open, fmt::join(segment.asns, " "), close);
  }
  return out;
}

AsPath merge_as4_path(const AsPath& as_path, const AsPath& as4_path) {
  const std::size_t have = as_path.length();
  const std::size_t want = as4_path.length();
  if (have < want) return as_path;
  // Keep the first (have - want) path-length units of AS_PATH, then AS4_PATH.
  std::size_t keep = have - want;
  AsPath out;
  for (const auto& segment : as_path.segments) {
    if (keep == 0) break;
    switch (segment.type) {
      case AsSegmentType::sequence: {
        const std::size_t n = std::min(keep, segment.asns.size());
        out.segments.push_back(AsSegment{segment.type, {segment.asns.begin(), segment.asns.begin() + static_cast<std::ptrdiff_t>(n)}});
        keep -= n;
        break;
      }
      case AsSegmentType::set:
        out.segments.push_back(segment);
        keep -= 1;
        break;
      case AsSegmentType::confed_sequence:
      case AsSegmentType::confed_set:
        out.segments.push_back(segment);
        break;
    }
  }
  for (const auto& segment : as4_path.segments) {
    if (segment.type == AsSegmentType::sequence && !out.segments.empty() &&
        out.segments.back().type == AsSegmentType::sequence &&
        out.segments.back().asns.size() + segment.asns.size() <= 255) {
      auto& asns = out.segments.back().asns;
      asns.insert(asns.end(), segment.asns.begin(), segment.asns.end());
    } else {
      out.segments.push_back(segment);
    }
  }
  return out;
}

}  // namespace cvbgp::speaker

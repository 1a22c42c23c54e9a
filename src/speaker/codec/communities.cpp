#include "speaker/codec/communities.hpp"

#include <bit>
#include <charconv>

#include <fmt/format.h>

#include "speaker/codec/open.hpp"

namespace cvbgp::speaker {
namespace {

template <typename T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

void put32_at(std::array<std::uint8_t, 8>& bytes, std::size_t at, std::uint32_t v) {
  bytes[at] = static_cast<std::uint8_t>(v >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(v >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(v >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(v);
}

std::uint32_t get32_at(const std::array<std::uint8_t, 8>& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(bytes[at]) << 24) | (static_cast<std::uint32_t>(bytes[at + 1]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

}  // namespace

std::string community_to_string(Community community) {
  return fmt::format("{}:{}", community >> 16, community & 0xFFFF);
}

std::optional<Community> parse_community(std::string_view text) {
  if (text == "no-export") return kNoExport;
  if (text == "no-advertise") return kNoAdvertise;
  if (text == "no-export-subconfed") return kNoExportSubconfed;
  const auto colon = text.find(':');
  std::uint16_t high = 0;
  std::uint16_t low = 0;
  if (colon == std::string_view::npos || !parse_number(text.substr(0, colon), high) ||
      !parse_number(text.substr(colon + 1), low)) {
    return std::nullopt;
  }
  return make_community(high, low);
}

ExtendedCommunity ExtendedCommunity::traffic_rate(std::uint32_t asn, float bytes_per_second) {
  ExtendedCommunity c;
  c.bytes[0] = 0x80;
  c.bytes[1] = 0x06;
  const std::uint16_t as2 = asn > 0xFFFF ? kAsTrans : static_cast<std::uint16_t>(asn);
  c.bytes[2] = static_cast<std::uint8_t>(as2 >> 8);
  c.bytes[3] = static_cast<std::uint8_t>(as2);
  put32_at(c.bytes, 4, std::bit_cast<std::uint32_t>(bytes_per_second));
  return c;
}

ExtendedCommunity ExtendedCommunity::route_target(std::uint32_t asn, std::uint32_t value) {
  ExtendedCommunity c;
  if (asn > 0xFFFF) {
    c.bytes[0] = 0x02;
    c.bytes[1] = 0x02;
    put32_at(c.bytes, 2, asn);
    c.bytes[6] = static_cast<std::uint8_t>(value >> 8);
    c.bytes[7] = static_cast<std::uint8_t>(value);
  } else {
    c.bytes[0] = 0x00;
    c.bytes[1] = 0x02;
    c.bytes[2] = static_cast<std::uint8_t>(asn >> 8);
    c.bytes[3] = static_cast<std::uint8_t>(asn);
    put32_at(c.bytes, 4, value);
  }
  return c;
}

std::optional<float> ExtendedCommunity::traffic_rate_value() const {
  if (type() != 0x80 || subtype() != 0x06) return std::nullopt;
  return std::bit_cast<float>(get32_at(bytes, 4));
}

std::string ExtendedCommunity::to_string() const {
  if (const auto rate = traffic_rate_value()) {
    return fmt::format("rate:{}:{}", (bytes[2] << 8) | bytes[3], *rate);
  }
  if (type() == 0x00 && subtype() == 0x02) {
    return fmt::format("rt:{}:{}", (bytes[2] << 8) | bytes[3], get32_at(bytes, 4));
  }
  if (type() == 0x02 && subtype() == 0x02) {
    return fmt::format("rt:{}:{}", get32_at(bytes, 2), (bytes[6] << 8) | bytes[7]);
  }
  return fmt::format("0x{:02x}", fmt::join(bytes, ""));
}

std::string LargeCommunity::to_string() const { return fmt::format("{}:{}:{}", global, local1, local2); }

std::optional<LargeCommunity> LargeCommunity::parse(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  LargeCommunity c;
  if (!parse_number(text.substr(0, first), c.global) ||
      !parse_number(text.substr(first + 1, second - first - 1), c.local1) ||
      !parse_number(text.substr(second + 1), c.local2)) {
    return std::nullopt;
  }
  return c;
}

}  // namespace cvbgp::speaker

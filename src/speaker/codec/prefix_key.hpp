// A compact, trivially copyable IP prefix: the key of NLRI in tables.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "base/ip.hpp"

namespace cvbgp::speaker {

// 18 bytes, no heap: network-order address bytes with the host bits cleared,
// the prefix length and the family (4 or 6).
struct PrefixKey {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t length = 0;
  std::uint8_t version = 4;

  static PrefixKey from(const base::Prefix& prefix);
  // `bits` holds ceil(length/8) bytes; bits past `length` are cleared.
  static PrefixKey from_wire(bool v6, std::uint8_t length, const std::uint8_t* bits);

  bool is_v6() const { return version == 6; }
  int max_length() const { return is_v6() ? 128 : 32; }
  // Bytes the prefix takes in NLRI after its length octet.
  std::size_t wire_bytes() const { return (length + 7u) / 8u; }
  base::Prefix to_prefix() const;
  std::string to_string() const;

  friend auto operator<=>(const PrefixKey&, const PrefixKey&) = default;
};

}  // namespace cvbgp::speaker

// Inline and word-wide: tables hash a key on every lookup and, as they grow,
// every key again. Host bits are clear, so all 16 bytes are defined.
template <>
struct std::hash<cvbgp::speaker::PrefixKey> {
  std::size_t operator()(const cvbgp::speaker::PrefixKey& key) const noexcept {
    std::uint64_t low, high;
    std::memcpy(&low, key.bytes.data(), 8);
    std::memcpy(&high, key.bytes.data() + 8, 8);
    std::uint64_t h = low ^ (high * 0x9e3779b97f4a7c15ull) ^
                      ((static_cast<std::uint64_t>(key.version) << 8 | key.length) * 0xc2b2ae3d27d4eb4full);
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }
};

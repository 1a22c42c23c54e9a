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

template <>
struct std::hash<cvbgp::speaker::PrefixKey> {
  std::size_t operator()(const cvbgp::speaker::PrefixKey& key) const noexcept;
};

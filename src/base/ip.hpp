// IP addresses and prefixes, IPv4 and IPv6, parsed strictly.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::base {

enum class Family : std::uint8_t { v4 = 4, v6 = 6 };

class IpAddress {
 public:
  IpAddress() = default;  // 0.0.0.0
  static IpAddress v4(std::uint32_t host_order);
  static IpAddress v4(const std::uint8_t bytes[4]);
  static IpAddress v6(const std::uint8_t bytes[16]);
  // Dotted quad or RFC 4291 text; no zones, no brackets, no surrounding blanks.
  static Result<IpAddress> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::v4; }
  bool is_v6() const { return family_ == Family::v6; }
  int bits() const { return is_v4() ? 32 : 128; }
  // 4 or 16 network-order bytes.
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return is_v4() ? 4 : 16; }
  std::uint32_t v4_value() const;  // host order; IPv4 only
  bool is_unspecified() const;
  // ::ffff:a.b.c.d for an IPv4 address.
  IpAddress to_v4_mapped() const;

  std::string to_string() const;  // canonical: lower case, RFC 5952 zero compression

  auto operator<=>(const IpAddress&) const = default;

 private:
  Family family_ = Family::v4;
  std::array<std::uint8_t, 16> bytes_{};
};

class Prefix {
 public:
  Prefix() = default;
  // Host bits are cleared.
  Prefix(IpAddress address, int length);
  // "a.b.c.d/len" or "x::/len": host bits allowed and masked; a length beyond
  // the family's bits ("/33" for IPv4) is refused.
  static Result<Prefix> parse(std::string_view text);
  // As parse(), and a bare address is its host route (/32 or /128).
  static Result<Prefix> parse_or_host(std::string_view text);

  const IpAddress& address() const { return address_; }
  int length() const { return length_; }
  Family family() const { return address_.family(); }
  bool contains(const IpAddress& a) const;
  bool contains(const Prefix& p) const;  // equal to or inside
  std::string to_string() const;

  auto operator<=>(const Prefix&) const = default;

 private:
  IpAddress address_;
  int length_ = 0;
};

}  // namespace cvbgp::base

template <>
struct std::hash<cvbgp::base::IpAddress> {
  std::size_t operator()(const cvbgp::base::IpAddress& a) const noexcept;
};
template <>
struct std::hash<cvbgp::base::Prefix> {
  std::size_t operator()(const cvbgp::base::Prefix& p) const noexcept;
};

#include "base/ip.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace cvbgp::base {

IpAddress IpAddress::v4(std::uint32_t host_order) {
  IpAddress a;
  a.family_ = Family::v4;
  a.bytes_[0] = static_cast<std::uint8_t>(host_order >> 24);
  a.bytes_[1] = static_cast<std::uint8_t>(host_order >> 16);
  a.bytes_[2] = static_cast<std::uint8_t>(host_order >> 8);
  a.bytes_[3] = static_cast<std::uint8_t>(host_order);
  return a;
}

IpAddress IpAddress::v4(const std::uint8_t bytes[4]) {
  IpAddress a;
  a.family_ = Family::v4;
  std::memcpy(a.bytes_.data(), bytes, 4);
  return a;
}

IpAddress IpAddress::v6(const std::uint8_t bytes[16]) {
  IpAddress a;
  a.family_ = Family::v6;
  std::memcpy(a.bytes_.data(), bytes, 16);
  return a;
}

Result<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > 45) return fail("invalid IP address {:?}", std::string(text));
  char buf[64];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  std::uint8_t out[16];
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, buf, out) == 1) return v4(out);
  } else if (inet_pton(AF_INET6, buf, out) == 1) {
    return v6(out);
  }
  return fail("invalid IP address {:?}", std::string(text));
}

std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t(bytes_[0]) << 24) | (std::uint32_t(bytes_[1]) << 16) | (std::uint32_t(bytes_[2]) << 8) |
         std::uint32_t(bytes_[3]);
}

bool IpAddress::is_unspecified() const {
  for (std::size_t i = 0; i < size(); ++i)
    if (bytes_[i] != 0) return false;
  return true;
}

IpAddress IpAddress::to_v4_mapped() const {
  if (is_v6()) return *this;
  std::uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  std::memcpy(b + 12, bytes_.data(), 4);
  return v6(b);
}

std::string IpAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
  return buf;
}

Prefix::Prefix(IpAddress address, int length) : length_(length) {
  std::uint8_t b[16];
  std::memcpy(b, address.data(), address.size());
  int bits = address.bits();
  for (int i = 0; i < bits; ++i) {
    if (i >= length) b[i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
  }
  address_ = address.is_v4() ? IpAddress::v4(b) : IpAddress::v6(b);
}

Result<Prefix> Prefix::parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return fail("invalid CIDR address: {}", std::string(text));
  auto addr = IpAddress::parse(text.substr(0, slash));
  if (!addr) return fail("invalid CIDR address: {}", std::string(text));
  std::string_view len_text = text.substr(slash + 1);
  int len = -1;
  auto [end, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), len);
  if (ec != std::errc() || end != len_text.data() + len_text.size() || len_text.empty() || len < 0 ||
      len > addr->bits() || (len_text.size() > 1 && len_text[0] == '0'))
    return fail("invalid CIDR address: {}", std::string(text));
  return Prefix(*addr, len);
}

Result<Prefix> Prefix::parse_or_host(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return parse(text);
  auto addr = IpAddress::parse(text);
  if (!addr) return fail(addr.error());
  return Prefix(*addr, addr->bits());
}

bool Prefix::contains(const IpAddress& a) const {
  if (a.family() != family()) return false;
  return Prefix(a, length_).address_ == address_;
}

bool Prefix::contains(const Prefix& p) const {
  return p.family() == family() && p.length_ >= length_ && contains(p.address_);
}

std::string Prefix::to_string() const { return address_.to_string() + "/" + std::to_string(length_); }

}  // namespace cvbgp::base

std::size_t std::hash<cvbgp::base::IpAddress>::operator()(const cvbgp::base::IpAddress& a) const noexcept {
  std::size_t h = static_cast<std::size_t>(a.family());
  for (std::size_t i = 0; i < a.size(); ++i) h = h * 1099511628211ull ^ a.data()[i];
  return h;
}

std::size_t std::hash<cvbgp::base::Prefix>::operator()(const cvbgp::base::Prefix& p) const noexcept {
  return std::hash<cvbgp::base::IpAddress>()(p.address()) * 31 + static_cast<std::size_t>(p.length());
}

#include "speaker/codec/prefix_key.hpp"

#include <algorithm>

namespace cvbgp::speaker {

PrefixKey PrefixKey::from(const base::Prefix& prefix) {
  PrefixKey key;
  key.version = prefix.family() == base::Family::v6 ? 6 : 4;
  key.length = static_cast<std::uint8_t>(prefix.length());
  std::copy_n(prefix.address().data(), prefix.address().size(), key.bytes.begin());
  return key;
}

PrefixKey PrefixKey::from_wire(bool v6, std::uint8_t length, const std::uint8_t* bits) {
  PrefixKey key;
  key.version = v6 ? 6 : 4;
  key.length = length;
  const std::size_t n = (length + 7u) / 8u;
  std::copy_n(bits, n, key.bytes.begin());
  if (length % 8 != 0) key.bytes[n - 1] &= static_cast<std::uint8_t>(0xFF00u >> (length % 8));
  return key;
}

base::Prefix PrefixKey::to_prefix() const {
  const auto address = is_v6() ? base::IpAddress::v6(bytes.data()) : base::IpAddress::v4(bytes.data());
  return base::Prefix(address, length);
}

std::string PrefixKey::to_string() const { return to_prefix().to_string(); }

}  // namespace cvbgp::speaker

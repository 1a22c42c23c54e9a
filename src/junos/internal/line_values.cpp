#include "junos/internal/line_values.hpp"

#include <string>

#include "base/ip.hpp"

namespace cvbgp::junos::internal {

base::Result<void> check_address(std::string_view kind, std::string_view value) {
  if (!base::IpAddress::parse(value)) return base::fail("invalid {} {:?}: not an IP address", kind, value);
  return {};
}

base::Result<void> check_ipv4_with_length(std::string_view kind, std::string_view value) {
  auto slash = value.find('/');
  auto address = base::IpAddress::parse(value.substr(0, slash));
  if (slash == std::string_view::npos || !address || !address->is_v4() || !base::Prefix::parse(value))
    return base::fail("invalid {} {:?}: want an IPv4 address with its length", kind, value);
  return {};
}

base::Result<void> check_isis_area(std::string_view area) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  bool ok = area.size() >= 2 && hex(area[0]) && hex(area[1]) && (area.size() - 2) % 5 == 0 && area.size() <= 32;
  for (std::size_t i = 2; ok && i < area.size(); i += 5) {
    ok = area[i] == '.' && hex(area[i + 1]) && hex(area[i + 2]) && hex(area[i + 3]) && hex(area[i + 4]);
  }
  if (!ok) return base::fail("invalid IS-IS area {:?}", area);
  return {};
}

}  // namespace cvbgp::junos::internal

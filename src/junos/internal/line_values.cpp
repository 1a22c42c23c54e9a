#include "junos/internal/line_values.hpp"

#include <string>

#include "base/ip.hpp"

namespace cvbgp::junos::internal {
namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool only(std::string_view s, std::string_view extra) {
  for (char c : s) {
    if (!is_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

base::Result<void> check_interface(std::string_view name) {
  if (name.empty() || !is_alnum(name.front()) || !only(name, "-/.:_") || name.size() > 64)
    return base::fail("invalid interface name {:?}", std::string(name));
  return {};
}

base::Result<void> check_name(std::string_view kind, std::string_view value) {
  if (value.empty() || !(is_alnum(value.front()) || value.front() == '_') || !only(value, "-_.:/+") ||
      value.size() > 255)
    return base::fail("invalid {} {:?}", kind, std::string(value));
  return {};
}

base::Result<void> check_quoted(std::string_view kind, std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
      return base::fail("invalid {} {:?}: control characters, quotes and backslashes are not allowed", kind,
                        std::string(value));
  }
  if (value.size() > 900) return base::fail("invalid {}: longer than 900 characters", kind);
  return {};
}

base::Result<void> check_address(std::string_view kind, std::string_view value) {
  if (!base::IpAddress::parse(value)) return base::fail("invalid {} {:?}: not an IP address", kind, std::string(value));
  return {};
}

base::Result<void> check_ipv4_with_length(std::string_view kind, std::string_view value) {
  auto slash = value.find('/');
  auto address = base::IpAddress::parse(value.substr(0, slash));
  if (slash == std::string_view::npos || !address || !address->is_v4() || !base::Prefix::parse(value))
    return base::fail("invalid {} {:?}: want an IPv4 address with its length", kind, std::string(value));
  return {};
}

base::Result<void> check_isis_area(std::string_view area) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  bool ok = area.size() >= 2 && hex(area[0]) && hex(area[1]) && (area.size() - 2) % 5 == 0 && area.size() <= 32;
  for (std::size_t i = 2; ok && i < area.size(); i += 5) {
    ok = area[i] == '.' && hex(area[i + 1]) && hex(area[i + 2]) && hex(area[i + 3]) && hex(area[i + 4]);
  }
  if (!ok) return base::fail("invalid IS-IS area {:?}", std::string(area));
  return {};
}

base::Result<void> check_prefix(std::string_view kind, std::string_view value) {
  if (!base::Prefix::parse_or_host(value)) return base::fail("invalid {} {:?}: not a prefix", kind, std::string(value));
  return {};
}

}  // namespace cvbgp::junos::internal

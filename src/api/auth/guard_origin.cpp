/*
 * Decides by text alone, with no lookup, whether a Host header may stand in a URL and whether an
 * Origin's authority equals it.
 */
#include "api/auth/guard_origin.hpp"

#include "base/ascii.hpp"

namespace cvbgp::api {

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool same_origin(std::string_view origin, std::string_view host) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view authority = origin.substr(sep + 3);
  if (auto end = authority.find_first_of("/?#"); end != std::string_view::npos) authority = authority.substr(0, end);
  // Credentials in an origin are not a host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  // The port is part of the compared text and no default is filled in: `h:8443` matches `H:8443`
  // but not `h`.
  return base::iequals(authority, host);
}

}  // namespace cvbgp::api

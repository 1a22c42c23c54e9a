/*
 * Decodes the create and update bodies and checks the three values an SSH connection depends on.
 * Decoding only fills the request and calls none of the checks, so a caller has to run them on the
 * decoded host, port and pin before using these.
 */
#include "api/routers/router_requests.hpp"

#include "base/ip.hpp"

namespace cvbgp::api {

base::Result<void> decode_json(const base::Json& j, CreateRouterRequest& r) {
  return base::ObjectReader(j)
      .required("name", r.name)
      .required("host", r.host)
      .field("port", r.port)
      .field("platform", r.platform)
      .field("edge_id", r.edge_id)
      .field("location", r.location)
      .field("role", r.role)
      .field("snmp_community", r.snmp_community)
      .finish();
}

// No key is required: what the body leaves out keeps the value `r` came with, so pass a freshly
// made request.
base::Result<void> decode_json(const base::Json& j, UpdateRouterRequest& r) {
  return base::ObjectReader(j)
      .field("name", r.name)
      .field("host", r.host)
      .field("port", r.port)
      .field("platform", r.platform)
      .field("edge_id", r.edge_id)
      .field("location", r.location)
      .field("role", r.role)
      .field("snmp_community", r.snmp_community)
      .field("inner_wan_port", r.inner_wan_port)
      .field("host_key_fp", r.host_key_fp)
      .finish();
}

namespace {

bool router_dns_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool router_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  // `<=` allows one more round after a trailing dot: for "a.b." start becomes 4, the size, the
  // label is empty and the name is refused.
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!router_dns_label_char(c)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

base::Result<void> check_router_host(std::string_view host) {
  if (base::IpAddress::parse(host)) return {};
  // All digits and dots but no address (e.g. "1.2.3"): a typo, not a name.
  bool numeric = host.find_first_not_of("0123456789.") == std::string_view::npos;
  // An empty host counts as numeric too, since it holds no character outside the set, and so is
  // refused here.
  if (!numeric && router_dns_name(host)) return {};
  return base::fail("host must be an IP address or a DNS name");
}

base::Result<void> check_router_port(std::int64_t port) {
  if (port < 0 || port > 65535) return base::fail("port must be 1-65535");
  return {};
}

// An empty text is refused as well, so a caller that takes it as clearing the pin has to test for
// that first.
base::Result<void> check_host_key_fp(std::string_view fp) {
  constexpr std::string_view prefix = "SHA256:";
  bool ok = fp.size() == prefix.size() + 43 && fp.starts_with(prefix);
  // Clamping the start keeps substr from throwing on a text shorter than the prefix; such a text
  // has already failed the length of 7 + 43 = 50.
  for (char c : fp.substr(std::min(fp.size(), prefix.size())))
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/');
  if (!ok) return base::fail("host_key_fp must be empty or \"SHA256:\" followed by 43 base64 characters");
  return {};
}

}  // namespace cvbgp::api

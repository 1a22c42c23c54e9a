// The bodies of the router inventory's create and update, and the checks of
// what reaches an SSH connection (host, port, host-key pin).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::api {

struct CreateRouterRequest {
  std::string name;  // required
  std::string host;  // required
  std::int64_t port = 0;
  std::string platform;
  std::string edge_id;
  std::string location;
  std::string role;
  std::string snmp_community;
};

// Absent (or null) keys leave a field alone; for the optional texts an empty
// text clears it.
struct UpdateRouterRequest {
  std::string name;
  std::string host;
  std::int64_t port = 0;
  std::string platform;
  std::optional<std::string> edge_id;
  std::string location;
  std::string role;
  std::optional<std::string> snmp_community;
  std::optional<std::string> inner_wan_port;
  std::optional<std::string> host_key_fp;
};

base::Result<void> decode_json(const base::Json& j, CreateRouterRequest& r);
base::Result<void> decode_json(const base::Json& j, UpdateRouterRequest& r);

// An IP address without zone, or a DNS name.
base::Result<void> check_router_host(std::string_view host);
// 0 (22) or 1-65535.
base::Result<void> check_router_port(std::int64_t port);
// "SHA256:" and 43 characters of unpadded base64.
base::Result<void> check_host_key_fp(std::string_view fp);

}  // namespace cvbgp::api

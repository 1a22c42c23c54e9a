// One managed Junos router of the inventory. The record holds no password:
// SSH access uses the key file only.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::store {

struct Router {
  std::string id;  // "rtr-%d", or "rtr-%d-%d" from the deployer sync
  std::string name;
  std::string host;
  std::int64_t port = 0;
  std::string platform;
  std::string model;
  std::string serial;
  std::string source;  // "deployer" or empty
  std::string version;
  std::string hostname;
  std::string edge_id;
  std::string edge_name;
  std::string location;
  std::string role;
  std::string snmp_community;  // a credential
  std::string key_path;
  std::string public_key;
  std::string ssh_user;
  std::string host_key_fp;  // "SHA256:..." pinned at first contact; empty: none yet
  std::string inner_wan_port;
  bool is_onboarded = false;
  base::Time last_seen = base::zero_time();
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const Router&, const Router&) = default;
};

void to_json(base::Json& j, const Router& r);
base::Result<void> decode_json(const base::Json& j, Router& out);

}  // namespace cvbgp::store

// A customer peer as the central instance posts it to an edge's API and the
// edge keeps it in its state file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::edge {

struct CustomerPrefix {
  std::string prefix;
  std::optional<std::uint8_t> max_length;
  friend bool operator==(const CustomerPrefix&, const CustomerPrefix&) = default;
};

struct CustomerPeer {
  std::string id;
  std::string name;
  std::uint32_t peer_asn = 0;
  std::string peer_type;
  std::string neighbor_ip;
  std::string password;  // left out of the JSON when empty
  std::uint8_t multihop_ttl = 0;
  std::uint32_t max_prefixes_v4 = 0;
  std::uint32_t max_prefixes_v6 = 0;
  std::string description;
  std::vector<std::string> capabilities;  // empty = unicast
  bool is_enabled = false;
  std::vector<CustomerPrefix> auth_prefixes;  // left out when empty

  friend bool operator==(const CustomerPeer&, const CustomerPeer&) = default;
};

void to_json(base::Json& j, const CustomerPrefix& p);
base::Result<void> decode_json(const base::Json& j, CustomerPrefix& out);
void to_json(base::Json& j, const CustomerPeer& p);
base::Result<void> decode_json(const base::Json& j, CustomerPeer& out);

}  // namespace cvbgp::edge

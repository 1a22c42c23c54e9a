// The bodies of peer requests: a peer's create or update, a prefix to add.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::api {

struct CreatePeerRequest {
  std::string name;
  std::uint32_t peer_asn = 0;
  std::string peer_type;
  std::string neighbor_ip;
  std::string local_ip;
  std::string password;
  std::uint8_t multihop_ttl = 0;
  std::uint32_t max_prefixes_v4 = 0;
  std::uint32_t max_prefixes_v6 = 0;
  std::vector<std::string> capabilities;
  std::string description;
  std::string edge_id;
};

struct AddPrefixRequest {
  std::string prefix;
  std::optional<std::uint8_t> max_length;
  std::optional<std::uint32_t> local_pref;
};

base::Result<void> decode_json(const base::Json& j, CreatePeerRequest& r);
base::Result<void> decode_json(const base::Json& j, AddPrefixRequest& r);

// A prefix holding "/" as the speaker will read it: a length within its
// family and a max_length absent, 0, or from that length to 32 (128 for
// IPv6). Host bits pass (the speaker masks them); a text without "/" passes
// too, as it never reaches the filter.
base::Result<void> check_prefix_request(const AddPrefixRequest& r);

}  // namespace cvbgp::api

// One prefix of a session or customer, as the per-peer prefix table and the
// admin API keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::bgp {

struct Prefix {
  std::string id;
  std::string peer_id;
  std::optional<std::string> customer_id;
  std::string prefix;       // CIDR
  std::string prefix_type;  // "ipv4" or "ipv6"
  std::string origin;
  std::optional<std::uint8_t> max_length;  // longest length accepted inside
  bool is_authorized = false;  // only authorised entries reach the filter
  bool is_active = false;
  std::vector<std::string> community;
  std::optional<std::uint32_t> local_pref;
  std::uint8_t as_path_prepend = 0;
  std::optional<base::Time> last_seen;

  friend bool operator==(const Prefix&, const Prefix&) = default;
};

void to_json(base::Json& j, const Prefix& p);
base::Result<void> decode_json(const base::Json& j, Prefix& out);

}  // namespace cvbgp::bgp

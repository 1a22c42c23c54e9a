// One path of the speaker's tables as the admin API's route listings show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::bgp {

struct Route {
  std::string prefix;
  std::string next_hop;
  std::string peer_ip;
  std::uint32_t peer_asn = 0;
  std::vector<std::uint32_t> as_path;
  std::string origin;  // "igp", "egp", "incomplete"
  std::uint32_t local_pref = 0;
  std::uint32_t med = 0;
  std::vector<std::string> communities;
  std::int64_t age = 0;  // when the speaker learned it, Unix seconds
  bool best = false;

  friend bool operator==(const Route&, const Route&) = default;
};

void to_json(base::Json& j, const Route& r);
base::Result<void> decode_json(const base::Json& j, Route& out);

}  // namespace cvbgp::bgp

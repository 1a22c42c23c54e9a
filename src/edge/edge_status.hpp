// What an edge answers on its status route; the central's edge client reads
// the same record back.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"

namespace cvbgp::edge {

struct EdgeStatus {
  std::string mode = "edge";
  std::string name;
  std::string location;
  std::uint32_t asn = 0;
  std::int64_t peers_total = 0;
  std::int64_t peers_established = 0;
  std::int64_t customers = 0;
  std::int64_t static_routes = 0;
  std::string version;

  friend bool operator==(const EdgeStatus&, const EdgeStatus&) = default;
};

void to_json(base::Json& j, const EdgeStatus& s);
base::Result<void> decode_json(const base::Json& j, EdgeStatus& out);

}  // namespace cvbgp::edge

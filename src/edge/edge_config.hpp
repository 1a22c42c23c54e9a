// What an edge answers on GET /api/config: its configuration file's text,
// the path read and its short name. The text holds the edge's secrets.
#pragma once

#include <string>

#include "base/json.hpp"

namespace cvbgp::edge {

struct EdgeConfig {
  std::string config;
  std::string config_path;
  std::string edge;

  friend bool operator==(const EdgeConfig&, const EdgeConfig&) = default;
};

void to_json(base::Json& j, const EdgeConfig& c);
base::Result<void> decode_json(const base::Json& j, EdgeConfig& out);

}  // namespace cvbgp::edge

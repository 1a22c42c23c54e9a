/*
 * Converts an edge's configuration answer to and from JSON; both functions use the same three
 * keys, so renaming one means changing both.
 */
#include "edge/edge_config.hpp"

namespace cvbgp::edge {

void to_json(base::Json& j, const EdgeConfig& c) {
  j = base::Json::object();
  j["config"] = c.config;
  j["config_path"] = c.config_path;
  j["edge"] = c.edge;
}

base::Result<void> decode_json(const base::Json& j, EdgeConfig& out) {
  return base::ObjectReader(j)
      .field("config", out.config)
      .field("config_path", out.config_path)
      .field("edge", out.edge)
      .finish();
}

}  // namespace cvbgp::edge

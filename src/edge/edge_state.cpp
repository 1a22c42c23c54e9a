/*
 * Writes the edge's state as indented JSON text and reads it back, with bad text in either
 * direction reported as an error result.
 */
#include "edge/edge_state.hpp"

namespace cvbgp::edge {

base::Result<std::string> encode_edge_state(const EdgeState& state) {
  base::Json j = base::Json::object();
  j["customers"] = state.customers;
  j["prefixes"] = state.prefixes;
  if (state.fabric_config) j["fabric_config"] = *state.fabric_config;
  // dump throws on invalid UTF-8; the catch turns that into the result callers expect.
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return base::fail("encoding edge state: {}", e.what());
  }
}

base::Result<EdgeState> decode_edge_state(std::string_view text) {
  auto j = base::parse_json(text);
  if (!j) return base::fail(j.error());
  // Valid JSON such as [] or 3 gets past the parser and stops here.
  if (!j->is_object()) return base::fail("edge state is {}, not an object", base::json_type_name(*j));
  EdgeState state;
  auto read = base::ObjectReader(*j)
                  .field("customers", state.customers)
                  .field("prefixes", state.prefixes)
                  .field("fabric_config", state.fabric_config)
                  .finish();
  if (!read) return base::fail(read.error());
  return state;
}

}  // namespace cvbgp::edge

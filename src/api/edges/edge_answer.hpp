// The edge as answers and events show it: the API secret is write-only.
#pragma once

#include "base/json.hpp"
#include "bgp/edge.hpp"
#include "fleet/edge_json.hpp"

namespace cvbgp::api {

inline base::Json edge_answer(const bgp::Edge& e) { return fleet::shown_edge(e); }

}  // namespace cvbgp::api

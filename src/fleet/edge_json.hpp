// The edge as answers and events show it: the API secret is write-only.
#pragma once

#include "base/json.hpp"
#include "bgp/edge.hpp"

namespace cvbgp::fleet {

inline base::Json shown_edge(const bgp::Edge& e) {
  base::Json j = e;
  j.erase("api_secret");
  return j;
}

}  // namespace cvbgp::fleet

// A named group of edges that share routes.
#pragma once

#include <string>

#include "base/json.hpp"

namespace cvbgp::bgp {

struct Fabric {
  std::string id;
  std::string name;
  std::string description;

  friend bool operator==(const Fabric&, const Fabric&) = default;
};

void to_json(base::Json& j, const Fabric& f);
base::Result<void> decode_json(const base::Json& j, Fabric& out);

}  // namespace cvbgp::bgp

#include "bgp/fabric.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const Fabric& f) {
  j = base::Json::object();
  j["id"] = f.id;
  j["name"] = f.name;
  j["description"] = f.description;
}

base::Result<void> decode_json(const base::Json& j, Fabric& out) {
  return base::ObjectReader(j).field("id", out.id).field("name", out.name).field("description", out.description).finish();
}

}  // namespace cvbgp::bgp

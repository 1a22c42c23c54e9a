#include "store/adoption_token_data.hpp"

namespace cvbgp::store {

void to_json(base::Json& j, const AdoptionTokenData& t) {
  j = base::Json::object();
  j["token"] = t.token;
  j["edge_id"] = t.edge_id;
  j["name"] = t.name;
  j["short_name"] = t.short_name;
  j["location"] = t.location;
  j["secret"] = t.secret;
  j["created_at"] = base::time_json(t.created_at);
  j["expires_at"] = base::time_json(t.expires_at);
  j["used"] = t.used;
}

base::Result<void> decode_json(const base::Json& j, AdoptionTokenData& out) {
  return base::ObjectReader(j)
      .field("token", out.token)
      .field("edge_id", out.edge_id)
      .field("name", out.name)
      .field("short_name", out.short_name)
      .field("location", out.location)
      .field("secret", out.secret)
      .field("created_at", out.created_at)
      .field("expires_at", out.expires_at)
      .field("used", out.used)
      .finish();
}

}  // namespace cvbgp::store

// The stored form of an edge adoption token (section `adoptions`).
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::store {

struct AdoptionTokenData {
  std::string token;  // the credential in the public adoption URLs
  std::string edge_id;
  std::string name;
  std::string short_name;
  std::string location;
  std::string secret;  // becomes the edge's API secret
  base::Time created_at = base::zero_time();
  base::Time expires_at = base::zero_time();
  bool used = false;

  friend bool operator==(const AdoptionTokenData&, const AdoptionTokenData&) = default;
};

void to_json(base::Json& j, const AdoptionTokenData& t);
base::Result<void> decode_json(const base::Json& j, AdoptionTokenData& out);

}  // namespace cvbgp::store

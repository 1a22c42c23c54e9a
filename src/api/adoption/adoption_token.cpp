#include "api/adoption/adoption_token.hpp"

#include "crypto/digest.hpp"
#include "crypto/random.hpp"

namespace cvbgp::api {

// The answer's keys and order are the stored record's.
void to_json(base::Json& j, const AdoptionToken& t) { j = to_token_data(t); }

store::AdoptionTokenData to_token_data(const AdoptionToken& t) {
  return store::AdoptionTokenData{.token = t.token,
                                  .edge_id = t.edge_id,
                                  .name = t.name,
                                  .short_name = t.short_name,
                                  .location = t.location,
                                  .secret = t.secret,
                                  .created_at = t.created_at,
                                  .expires_at = t.expires_at,
                                  .used = t.used};
}

AdoptionToken from_token_data(const store::AdoptionTokenData& d) {
  return AdoptionToken{.token = d.token,
                       .edge_id = d.edge_id,
                       .name = d.name,
                       .short_name = d.short_name,
                       .location = d.location,
                       .secret = d.secret,
                       .created_at = d.created_at,
                       .expires_at = d.expires_at,
                       .used = d.used};
}

std::string token_prefix(std::string_view token) { return std::string(token.substr(0, 8)) + "..."; }

std::string gen_token() { return crypto::random_hex(16); }
std::string gen_secret() { return crypto::random_hex(24); }
std::string sha256sum(std::string_view data) { return crypto::sha256_hex(data); }

}  // namespace cvbgp::api

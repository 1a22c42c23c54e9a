// One edge adoption token: a one-hour, one-use credential that lets a bare
// host fetch the install script and the executable and register itself.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/time.hpp"
#include "store/adoption_token_data.hpp"

namespace cvbgp::api {

struct AdoptionToken {
  std::string token;  // 32 hex digits; the credential in the public URLs
  std::string edge_id;
  std::string name;
  std::string short_name;
  std::string location;
  std::string secret;  // 48 hex digits; the edge's central_secret
  base::Time created_at = base::zero_time();
  base::Time expires_at = base::zero_time();
  bool used = false;

  friend bool operator==(const AdoptionToken&, const AdoptionToken&) = default;
};

void to_json(base::Json& j, const AdoptionToken& t);

store::AdoptionTokenData to_token_data(const AdoptionToken& t);
AdoptionToken from_token_data(const store::AdoptionTokenData& d);

// The first eight characters and "...": the only form of a token that logs
// and listings show.
std::string token_prefix(std::string_view token);

// 16 random bytes as 32 lower-case hex digits.
std::string gen_token();
// 24 random bytes as 48 lower-case hex digits.
std::string gen_secret();
// SHA-256 of `data` as 64 lower-case hex digits.
std::string sha256sum(std::string_view data);

}  // namespace cvbgp::api

// A deployer key as the key store keeps it and the deployer guard leaves it on
// the request under kDeployerKeyKey, beside the principal under "user". Only
// the key's SHA-256 is kept; the plain text exists in the mint answer alone.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

struct DeployerKey {
  std::string id;    // "dk_" and 12 lower-case hexadecimal digits
  std::string name;  // shown as the actor of what the key writes
  std::string hash;  // SHA-256 of the whole key text, 64 lower-case hex digits
  std::string created_by;
  base::Time created_at{};
  base::Time expires_at{};      // created_at + 24 h
  base::Time last_used_at = base::zero_time();  // zero: never used
  std::string last_used_ip;     // empty: never used

  // Valid up to and including the instant of expiry.
  bool expired(base::Time now) const { return now > expires_at; }

  friend bool operator==(const DeployerKey&, const DeployerKey&) = default;
};

inline constexpr std::string_view kDeployerKeyKey = "deployer_key";
// Marks a deployer key; admin keys carry "cvadm_".
inline constexpr std::string_view kDeployerKeyPrefix = "cvdpl_";
inline constexpr std::string_view kRoleDeployer = "deployer";

// The hash the store keeps for a key text.
std::string hash_deployer_key(std::string_view key);

// A time as the key records carry it: RFC 3339 in the daemon's local zone,
// up to nine fractional digits; the zero time as "0001-01-01T00:00:00Z".
std::string deployer_key_time(base::Time t);

// The state file's record, with the hash; `last_used_ip` only when set.
void to_json(base::Json& j, const DeployerKey& key);
base::Result<void> decode_json(const base::Json& j, DeployerKey& out);

}  // namespace cvbgp::api

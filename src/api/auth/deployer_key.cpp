/*
 * Turns deployer key records into JSON and back, writes their times in the local zone and hashes
 * key text. The two JSON functions share their field names, so a field added to one belongs in the
 * other.
 */
#include "api/auth/deployer_key.hpp"

#include <time.h>

#include <chrono>

#include <fmt/format.h>

#include "crypto/digest.hpp"

namespace cvbgp::api {

std::string hash_deployer_key(std::string_view key) { return crypto::sha256_hex(key); }

std::string deployer_key_time(base::Time t) {
  // The zero time leaves before any shift, since a zone offset would change its fixed text.
  if (base::is_zero(t)) return base::format_rfc3339(t);
  const time_t secs = static_cast<time_t>(base::unix_seconds(t));
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr || local.tm_gmtoff == 0) return base::format_rfc3339(t);
  // The UTC form of the shifted time, its "Z" replaced by the offset.
  std::string text = base::format_rfc3339(t + std::chrono::seconds(local.tm_gmtoff));
  // The sign is written separately so that the divisions work on a positive number: an offset of
  // -12600 gives off = 12600, hours 3 and minutes 210 % 60 = 30, hence "-03:30".
  const long off = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
  text.pop_back();
  text += fmt::format("{}{:02}:{:02}", local.tm_gmtoff < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return text;
}

void to_json(base::Json& j, const DeployerKey& key) {
  j = base::Json{{"id", key.id},
                 {"name", key.name},
                 {"hash", key.hash},
                 {"created_by", key.created_by},
                 {"created_at", deployer_key_time(key.created_at)},
                 {"expires_at", deployer_key_time(key.expires_at)},
                 {"last_used_at", deployer_key_time(key.last_used_at)}};
  if (!key.last_used_ip.empty()) j["last_used_ip"] = key.last_used_ip;
}

base::Result<void> decode_json(const base::Json& j, DeployerKey& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("name", out.name)
      .field("hash", out.hash)
      .field("created_by", out.created_by)
      .field("created_at", out.created_at)
      .field("expires_at", out.expires_at)
      .field("last_used_at", out.last_used_at)
      .field("last_used_ip", out.last_used_ip)
      .finish();
}

}  // namespace cvbgp::api

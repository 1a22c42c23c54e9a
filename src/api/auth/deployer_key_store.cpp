/*
 * Holds the deployer keys in a map by id, guarded by mu_, and keeps only the hash of each key
 * text. A minted key is later recognised by hashing what the client presents and comparing it with
 * the records. Expired records are dropped along the way, as other operations come across them,
 * not by a timer. The keys leave as a JSON list through export_section() and return through
 * load().
 */
#include "api/auth/deployer_key_store.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "crypto/base64url.hpp"
#include "crypto/digest.hpp"
#include "crypto/random.hpp"

namespace cvbgp::api {

DeployerKeyStore::Minted DeployerKeyStore::mint(std::string name, std::string created_by) {
  Minted out;
  // 32 random bytes become 43 base64url characters, so a key is 49 characters long with its
  // prefix. Only the returned `out` holds this text; the map receives the record alone.
  out.key = std::string(kDeployerKeyPrefix) + crypto::base64url_unpadded(crypto::random_bytes(32));
  DeployerKey& k = out.record;
  k.id = "dk_" + crypto::random_hex(6);
  k.name = std::move(name);
  k.hash = hash_deployer_key(out.key);
  k.created_by = std::move(created_by);
  k.created_at = clock_.wall();
  k.expires_at = k.created_at + kDeployerKeyLifetime;
  std::lock_guard lock(mu_);
  prune_locked(k.created_at);
  load_failed_ = false;
  by_id_[k.id] = k;
  return out;
}

std::optional<DeployerKey> DeployerKeyStore::validate(std::string_view key, std::string_view client_ip) {
  // Foreign keys are turned away before any hashing or locking.
  if (key.size() < kDeployerKeyPrefix.size() || !key.starts_with(kDeployerKeyPrefix)) return std::nullopt;
  const std::string hash = hash_deployer_key(key);
  std::lock_guard lock(mu_);
  const base::Time now = clock_.wall();
  // Every record is compared, so the time spent does not tell where a match was.
  auto found = by_id_.end();
  for (auto it = by_id_.begin(); it != by_id_.end(); ++it) {
    // load() checks only that a hash is not empty, so a stored one may have another length; the
    // sizes are compared first.
    if (it->second.hash.size() == hash.size() && crypto::constant_time_equal(it->second.hash, hash)) found = it;
  }
  if (found == by_id_.end()) return std::nullopt;
  if (found->second.expired(now)) {
    by_id_.erase(found);
    return std::nullopt;
  }
  found->second.last_used_at = now;
  found->second.last_used_ip = std::string(client_ip);
  // Returns a copy made under the lock, with this use already noted. The use stays in memory until
  // the next export.
  return found->second;
}

bool DeployerKeyStore::revoke(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  by_id_.erase(it);
  load_failed_ = false;
  return true;
}

std::size_t DeployerKeyStore::revoke_all() {
  std::lock_guard lock(mu_);
  prune_locked(clock_.wall());
  const std::size_t n = by_id_.size();
  by_id_.clear();
  if (n > 0) load_failed_ = false;
  return n;
}

std::vector<DeployerKey> DeployerKeyStore::list() {
  std::vector<DeployerKey> out;
  {
    std::lock_guard lock(mu_);
    prune_locked(clock_.wall());
    out.reserve(by_id_.size());
    for (const auto& [id, key] : by_id_) out.push_back(key);
  }
  // Sorts the copies after the lock is released: newest first, with equal times left in map order.
  std::ranges::stable_sort(out, [](const DeployerKey& a, const DeployerKey& b) { return a.created_at > b.created_at; });
  return out;
}

std::string DeployerKeyStore::export_section() {
  const auto keys = list();
  if (keys.empty()) return "";
  try {
    return base::Json(keys).dump();
  } catch (const std::exception& e) {
    base::log::error("Failed to serialize deployer keys", {{"error", e.what()}});
    return "";
  }
}

std::size_t DeployerKeyStore::load(std::string_view section) {
  if (section.empty()) return 0;
  auto doc = base::parse_json(section);
  std::vector<DeployerKey> read;
  std::optional<base::Error> failure;
  if (!doc) {
    failure = doc.error();
  } else if (!doc->is_array()) {
    failure = base::Error("deployer keys: expected a list");
  } else {
    // One unreadable entry rejects the whole section, while null entries are skipped. Nothing
    // reaches the map until all entries are read, so a failure leaves the keys already held
    // untouched.
    for (const auto& entry : *doc) {
      if (entry.is_null()) continue;
      DeployerKey key;
      if (auto r = decode_json(entry, key); !r) {
        failure = r.error();
        break;
      }
      read.push_back(std::move(key));
    }
  }
  std::lock_guard lock(mu_);
  if (failure) {
    base::log::error("Failed to parse persisted deployer keys", {{"error", *failure}});
    // Stays set until a later load succeeds, a key is minted, or a revocation removes at least one
    // key.
    load_failed_ = true;
    return 0;
  }
  load_failed_ = false;
  const base::Time now = clock_.wall();
  std::size_t taken = 0;
  for (auto& key : read) {
    if (key.id.empty() || key.hash.empty() || key.expired(now)) continue;
    std::string id = key.id;
    by_id_[id] = std::move(key);
    ++taken;
  }
  return taken;
}

bool DeployerKeyStore::load_failed() const {
  std::lock_guard lock(mu_);
  return load_failed_;
}

// The caller must hold mu_; this does not lock.
void DeployerKeyStore::prune_locked(base::Time now) {
  std::erase_if(by_id_, [now](const auto& entry) { return entry.second.expired(now); });
}

}  // namespace cvbgp::api

/*
 * Remembers ended sessions as a map from the SHA-256 fingerprint of a token's signature to the
 * token's expiry, and turns the map into a JSON array and back. An entry matters only until that
 * expiry, so revoking prunes older ones and loading skips them. One mutex guards the map and the
 * failed-load mark.
 */
#include "api/auth/session_revocations.hpp"

#include <exception>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "crypto/digest.hpp"

namespace cvbgp::api {

std::string session_fingerprint(std::string_view signature) { return crypto::sha256_hex(signature); }

bool SessionRevocations::revoke(const std::string& fingerprint, std::int64_t expiry_unix, std::int64_t now_unix) {
  std::lock_guard lock(mu_);
  // An entry expiring this very second stays: at 100, expiry 99 is dropped and 100 is kept.
  std::erase_if(until_, [now_unix](const auto& entry) { return entry.second < now_unix; });
  load_failed_ = false;
  // An entry already present is left unchanged and gives false, which end_session reports as no
  // session ended.
  return until_.emplace(fingerprint, expiry_unix).second;
}

bool SessionRevocations::revoked(std::string_view fingerprint) const {
  std::lock_guard lock(mu_);
  return until_.find(fingerprint) != until_.end();
}

std::size_t SessionRevocations::size() const {
  std::lock_guard lock(mu_);
  return until_.size();
}

std::string SessionRevocations::export_section() const {
  std::lock_guard lock(mu_);
  if (until_.empty()) return "";
  base::Json doc = base::Json::array();
  for (const auto& [fingerprint, expiry] : until_) doc.push_back({{"fingerprint", fingerprint}, {"expires", expiry}});
  return doc.dump();
}

std::size_t SessionRevocations::load(std::string_view section) {
  if (section.empty()) return 0;
  const std::int64_t now = base::unix_seconds(base::now());
  // Entries are gathered apart from the table, so one malformed entry rejects the whole section
  // without a half-loaded table.
  std::map<std::string, std::int64_t, std::less<>> read;
  bool ok = false;
  if (auto doc = base::parse_json(section); doc && doc->is_array()) {
    ok = true;
    for (const auto& entry : *doc) {
      const auto fingerprint = entry.is_object() ? entry.find("fingerprint") : entry.end();
      const auto expires = entry.is_object() ? entry.find("expires") : entry.end();
      if (fingerprint == entry.end() || expires == entry.end() || !fingerprint->is_string() ||
          !expires->is_number_integer()) {
        ok = false;
        break;
      }
      if (expires->get<std::int64_t>() >= now) read.emplace(fingerprint->get<std::string>(), expires->get<std::int64_t>());
    }
  }
  std::lock_guard lock(mu_);
  if (!ok) {
    base::log::error("Failed to parse persisted session revocations");
    load_failed_ = true;
    return 0;
  }
  load_failed_ = false;
  // For a fingerprint in both maps the table's own entry stays.
  until_.merge(read);
  return until_.size();
}

bool SessionRevocations::load_failed() const {
  std::lock_guard lock(mu_);
  return load_failed_;
}

}  // namespace cvbgp::api

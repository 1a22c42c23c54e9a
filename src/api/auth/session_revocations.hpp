// The sessions that ended at logout. A session token carries no id of its
// own (its first field is the user, shared by every session of that user),
// so a token is known by the fingerprint of its signature, kept until the
// token would have expired anyway. Saved with the central state file, so a
// restart does not bring a logged-out session back.
//
// Thread-safe: one lock around the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace cvbgp::api {

// The SHA-256 of a token's signature as 64 hexadecimal digits: what the table
// and the WebSocket clients hold instead of the token.
std::string session_fingerprint(std::string_view signature);

class SessionRevocations {
 public:
  // Ends the session of `fingerprint` until `expiry_unix`; drops entries
  // that expired before `now_unix`. False when it had already ended.
  bool revoke(const std::string& fingerprint, std::int64_t expiry_unix, std::int64_t now_unix);
  bool revoked(std::string_view fingerprint) const;
  std::size_t size() const;

  // The state file's section: a list of {"fingerprint", "expires"}, empty
  // when nothing is revoked.
  std::string export_section() const;
  // Restores a section (empty: nothing), leaving out entries already
  // expired; the number kept.
  std::size_t load(std::string_view section);
  // The last load() could not decode its section and nothing was revoked since.
  bool load_failed() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t, std::less<>> until_;  // fingerprint -> expiry (Unix seconds)
  bool load_failed_ = false;
};

}  // namespace cvbgp::api

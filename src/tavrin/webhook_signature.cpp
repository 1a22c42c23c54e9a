/*
 * Signs a body and checks a received header by signing the body again and comparing.
 */
#include "tavrin/webhook_signature.hpp"

#include "crypto/digest.hpp"

namespace cvbgp::tavrin {

bool signing_key_usable(std::string_view key) {
  if (key.empty()) return false;
  // "${X}" is refused, and so is "${}", the shortest match; "a${X}" passes as an ordinary key.
  bool unresolved_reference = key.size() >= 3 && key.starts_with("${") && key.ends_with('}');
  return !unresolved_reference;
}

std::string sign(std::string_view key, std::string_view body) { return crypto::hmac_sha256_hex(key, body); }

bool verify_signature(std::string_view key, std::string_view body, std::string_view header) {
  if (!signing_key_usable(key)) return false;
  return crypto::constant_time_equal(sign(key, body), header);
}

}  // namespace cvbgp::tavrin

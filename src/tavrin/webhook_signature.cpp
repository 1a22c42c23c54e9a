#include "tavrin/webhook_signature.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace cvbgp::tavrin {

bool signing_key_usable(std::string_view key) {
  if (key.empty()) return false;
  bool unresolved_reference = key.size() >= 3 && key.starts_with("${") && key.ends_with('}');
  return !unresolved_reference;
}

std::string sign(std::string_view key, std::string_view body) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty key is still a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
       body.size(), mac, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0f]);
  }
  return out;
}

bool verify_signature(std::string_view key, std::string_view body, std::string_view header) {
  if (!signing_key_usable(key)) return false;
  std::string want = sign(key, body);
  if (header.size() != want.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    diff |= static_cast<unsigned char>(want[i] ^ header[i]);
  return diff == 0;
}

}  // namespace cvbgp::tavrin

// An Ed25519 public key read from PEM, checking detached signatures of whole
// messages (as "openssl pkeyutl -sign -rawin" makes them: 64 bytes).
#pragma once

#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::crypto {

class Ed25519PublicKey {
 public:
  // A "-----BEGIN PUBLIC KEY-----" block holding an Ed25519 key; any other
  // key type is refused.
  static base::Result<Ed25519PublicKey> from_pem(std::string_view pem);

  // True only for a 64-byte signature of exactly `message`.
  bool verify(std::string_view message, std::string_view signature) const;

 private:
  struct Key;
  explicit Ed25519PublicKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

}  // namespace cvbgp::crypto

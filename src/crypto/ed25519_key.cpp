/*
 * Parses a PEM public key once and keeps it behind a shared pointer, so copies of an
 * Ed25519PublicKey use the same OpenSSL key, which is freed with the last of them.
 */
#include "crypto/ed25519_key.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "crypto/openssl_error.hpp"

namespace cvbgp::crypto {

struct Ed25519PublicKey::Key {
  explicit Key(EVP_PKEY* k) : pkey(k) {}
  ~Key() { EVP_PKEY_free(pkey); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  EVP_PKEY* pkey;
};

base::Result<Ed25519PublicKey> Ed25519PublicKey::from_pem(std::string_view pem) {
  // The BIO reads `pem` in place, without copying it.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return base::fail("reading public key: {}", openssl_error());
  EVP_PKEY* pkey = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pkey) return base::fail("reading public key: {}", openssl_error());
  // Takes ownership before the type check, so a key of another type is freed on the early return.
  auto key = std::make_shared<const Key>(pkey);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519) return base::fail("public key is not an Ed25519 key");
  return Ed25519PublicKey(std::move(key));
}

bool Ed25519PublicKey::verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != 64) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md) return false;
  // No digest is named because Ed25519 does its own hashing, which also requires the one-shot
  // EVP_DigestVerify. Both calls are compared with 1 since OpenSSL may report errors with negative
  // values, which would otherwise pass as true.
  bool ok = EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) (void)openssl_error();  // a refused signature leaves an error queued
  return ok;
}

}  // namespace cvbgp::crypto

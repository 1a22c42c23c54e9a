/*
 * Computes SHA-256 in one call or in pieces, and HMAC-SHA-256, with hex() turning the raw digests
 * into text. The piecewise form keeps its OpenSSL context behind a pointer, so the header needs no
 * OpenSSL types.
 */
#include "crypto/digest.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace cvbgp::crypto {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading as unsigned char keeps both table indexes within 0 to 15; 0xaf gives "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md.data());
  return hex({reinterpret_cast<const char*>(md.data()), md.size()});
}

// Sole owner of the context; copying is deleted because two owners would free it twice.
struct Sha256::State {
  EVP_MD_CTX* md = nullptr;
  State() : md(EVP_MD_CTX_new()) { EVP_DigestInit_ex(md, EVP_sha256(), nullptr); }
  ~State() { EVP_MD_CTX_free(md); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
// The destructor and moves are defined here because unique_ptr needs the complete State to delete
// it. A moved-from object holds no state and must be assigned to before it is fed again.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(state_->md, data.data(), data.size());
}

std::string Sha256::final_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->md, md.data(), &len);
  // A finished context takes no more data until it is initialised again.
  EVP_DigestInit_ex(state_->md, EVP_sha256(), nullptr);
  return hex({reinterpret_cast<const char*>(md.data()), len});
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  // An empty key is still a key: HMAC() wants a non-null pointer for it.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md.data(), &len);
  // The buffer fits the largest digest OpenSSL has, so only the `len` bytes written, 32 here, are
  // converted.
  return hex({reinterpret_cast<const char*>(md.data()), len});
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // CRYPTO_memcmp goes through all bytes instead of stopping at the first difference, and needs
  // the equal lengths ensured above.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace cvbgp::crypto

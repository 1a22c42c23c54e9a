/*
 * Fills a string straight from RAND_bytes; random_hex() spells such bytes through hex(), so 16
 * bytes become 32 digits.
 */
#include "crypto/random.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>

#include "crypto/digest.hpp"

namespace cvbgp::crypto {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // Zero bytes give an empty string without asking the source.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    std::fputs("cryptographic random source failed\n", stderr);
    std::abort();
  }
  return out;
}

std::string random_hex(std::size_t n) { return hex(random_bytes(n)); }

}  // namespace cvbgp::crypto

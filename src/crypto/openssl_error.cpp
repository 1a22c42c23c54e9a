/*
 * Formats one queued error code into a fixed buffer, which cuts off longer texts.
 */
#include "crypto/openssl_error.hpp"

#include <openssl/err.h>

namespace cvbgp::crypto {

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace cvbgp::crypto

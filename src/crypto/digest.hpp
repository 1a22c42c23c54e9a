// SHA-256 and HMAC-SHA-256 on OpenSSL, written as lower-case hexadecimal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace cvbgp::crypto {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// SHA-256 fed in pieces, for data too large to hold whole (a download).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view data);
  // 64 lower-case hexadecimal digits of everything fed so far; the digest
  // starts afresh afterwards.
  std::string final_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal of arbitrary bytes.
std::string hex(std::string_view bytes);

// Whether two texts are equal, in a time that depends only on their lengths
// (never on where they differ).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace cvbgp::crypto

// SHA-256 and HMAC-SHA-256 on OpenSSL, written as lower-case hexadecimal.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::crypto {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

// Lower-case hexadecimal of arbitrary bytes.
std::string hex(std::string_view bytes);

// Whether two texts are equal, in a time that depends only on their lengths
// (never on where they differ).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace cvbgp::crypto

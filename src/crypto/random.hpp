// Bytes from the operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

namespace cvbgp::crypto {

// `n` random bytes. Aborts the process when the source fails: nothing that
// asks for key material may go on with predictable bytes.
std::string random_bytes(std::size_t n);

// `n` random bytes as 2n lower-case hexadecimal digits.
std::string random_hex(std::size_t n);

}  // namespace cvbgp::crypto

// URL-safe Base64 (RFC 4648 section 5) without padding, for tokens that
// travel in headers and URLs.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::crypto {

// "-" and "_" for the last two digits, no "=": 32 bytes give 43 characters.
std::string base64url_unpadded(std::string_view bytes);

}  // namespace cvbgp::crypto

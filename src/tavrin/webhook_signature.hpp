// The signature of a Tavrin webhook call: the header X-Webhook-Signature holds
// the lower-case hex HMAC-SHA-256 of the raw body, keyed with tavrin.api_key.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::tavrin {

inline constexpr std::string_view kSignatureHeader = "X-Webhook-Signature";

// A key that can sign: not empty, and not a "${NAME}" reference that the
// configuration loader left as written because NAME was unset. With any
// other key anybody who guesses it could push peer changes.
bool signing_key_usable(std::string_view key);

// 64 lower-case hex digits.
std::string sign(std::string_view key, std::string_view body);

// False for an unusable key whatever the header says; otherwise the header
// must equal the signature exactly (no "sha256=" prefix, no upper case),
// compared in constant time.
bool verify_signature(std::string_view key, std::string_view body, std::string_view header);

}  // namespace cvbgp::tavrin

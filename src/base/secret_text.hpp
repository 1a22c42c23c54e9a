// Answers from other services (edges, the account service, the control plane)
// can echo what was sent to them, secrets included. Before such a text goes
// into an error or a log line it is cut short and its secret fields masked.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace cvbgp::base {

inline constexpr std::size_t kLoggedAnswerLimit = 512;
inline constexpr std::string_view kSecretMask = "********";

// Whether a field, parameter or header name names a secret (password, secret,
// token, key, ...); case does not matter.
bool is_secret_name(std::string_view name);

// The text with the value of every secret field masked: JSON members
// ("password": "..."), form and query parameters (token=...) and header or
// YAML lines (X-Edge-Secret: ...).
std::string mask_secret_fields(std::string_view text);

// mask_secret_fields, every one of `known` (secrets this side sent) masked
// wherever it appears, then cut to `limit` bytes with a note of the length.
std::string logged_answer(std::string_view body, std::initializer_list<std::string_view> known = {},
                          std::size_t limit = kLoggedAnswerLimit);

}  // namespace cvbgp::base

// UTF-8 checks for shutdown communications.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvbgp::speaker::internal {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);
bool is_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD, then cut at a character boundary so
// that at most `max_bytes` octets remain.
std::string utf8_truncate(std::string_view text, std::size_t max_bytes);

}  // namespace cvbgp::speaker::internal

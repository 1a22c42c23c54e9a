// Which operator texts may reach a generated configuration line. A value that
// could end its quotes or its word would let the operator's text add
// configuration of its own.
#pragma once

#include <string_view>

namespace cvbgp::routerbgp::internal {

// A value written inside double quotes (descriptions, keys, AS-path expressions).
inline bool is_safe_quoted_value(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

// A value written as one bare word (object names).
inline bool is_safe_word(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
    switch (c) {
      case '"': case '\'': case '\\': case ';': case '{': case '}': case '[': case ']': case '#':
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace cvbgp::routerbgp::internal

// Line and field helpers of the set-form readers, on the shared reading
// rules of junos/text_fields.hpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "junos/text_fields.hpp"

namespace cvbgp::junos::internal {

// Every line of `text`, trimmed; empty lines included.
inline std::vector<std::string_view> trimmed_lines(std::string_view text) {
  auto lines = split_lines(text);
  for (auto& line : lines) line = junos::trim(line);
  return lines;
}

inline std::vector<std::string_view> fields(std::string_view line) { return split_fields(line); }

inline std::string_view trim(std::string_view s) { return junos::trim(s); }

inline std::string join(std::span<const std::string_view> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace cvbgp::junos::internal

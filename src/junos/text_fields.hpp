// The reading rules every Junos text reader shares: lines split at "\n",
// trimmed, fields split at runs of white space, numbers read from the start
// of a field (0 when it does not begin with one).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace cvbgp::junos {

std::vector<std::string_view> split_lines(std::string_view text);
std::string_view trim(std::string_view text);
std::vector<std::string_view> split_fields(std::string_view line);
// The decimal number at the start of `text`; 0 when there is none or it does not fit.
std::int64_t leading_number(std::string_view text);
std::uint32_t leading_u32(std::string_view text);

}  // namespace cvbgp::junos

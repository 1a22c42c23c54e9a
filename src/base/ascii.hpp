// ASCII text helpers for protocol and configuration texts (no locale).
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::base {

// Without the surrounding blanks (space, tab, CR, LF, VT, FF).
std::string_view trim_space(std::string_view s);
// Equal when letters are compared without regard to case.
bool iequals(std::string_view a, std::string_view b);
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace cvbgp::base

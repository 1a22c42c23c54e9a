// ASCII text helpers for protocol and configuration texts (no locale).
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::base {

// Space, tab, CR, LF, VT or FF.
bool is_space(char c);
// Space or tab: the blanks within one line.
bool is_blank(char c);
// Without the surrounding space characters (is_space).
std::string_view trim_space(std::string_view s);
// Without the surrounding spaces and tabs (is_blank): HTTP's optional whitespace.
std::string_view trim_blank(std::string_view s);
// Equal when letters are compared without regard to case.
bool iequals(std::string_view a, std::string_view b);
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace cvbgp::base

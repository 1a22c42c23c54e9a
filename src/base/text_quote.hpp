// Quoting for values written into generated texts (YAML, shell scripts,
// unit files), so that a value always stays literal data.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::base {

// A YAML double-quoted scalar: backslash, double quote and every control
// character escaped, so the value can never end the line.
std::string yaml_quoted(std::string_view value);

// A single-quoted shell word: nothing inside is expanded or run.
std::string shell_quoted(std::string_view value);

// The value with CR and LF removed, for comment lines and one-line fields.
std::string single_line(std::string_view value);

}  // namespace cvbgp::base

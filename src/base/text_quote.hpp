// Quoting for values written into generated texts (YAML, shell scripts,
// unit files) and log lines, so that a value always stays literal data.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::base {

// A YAML double-quoted scalar: backslash, double quote and every control
// character escaped, so the value can never end the line.
std::string yaml_quoted(std::string_view value);

// A single-quoted shell word: nothing inside is expanded or run.
std::string shell_quoted(std::string_view value);

// A bash word for a generated script: shell_quoted, or, when the value holds
// a control character or DEL, an ANSI-C $'...' word with those written as
// \xNN, so that no line of the script carries a raw control byte.
std::string bash_quoted(std::string_view value);

// The value with CR and LF removed, for comment lines and one-line fields.
std::string single_line(std::string_view value);

// The value as text of one line of a generated script or unit (a comment, a
// description): single_line, then every other control character and DEL
// escaped as log_escaped does.
std::string script_line_text(std::string_view value);

// Valid UTF-8 with every byte that isn't part of a well-formed sequence written
// as the four characters \xNN; everything else unchanged.
std::string utf8_escaped(std::string_view value);

// One line of plain text for a log: utf8_escaped, and every ASCII control
// character and DEL escaped (\n, \r, \t, \u00NN), so a logged value can
// neither break the line nor forge another one.
std::string log_escaped(std::string_view value);

// log_escaped, with backslash and double quote escaped too, in double quotes.
std::string log_quoted(std::string_view value);

}  // namespace cvbgp::base

// JSON texts handled token by token, so numbers, escapes and key order stay
// exactly as written (a raw section saved by one store and read back by it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::base {

// Re-indents one complete JSON value: one member or element per line, nested
// levels `indent` spaces deeper, "key": value, empty containers as {} and [].
// `depth` is the level the value itself sits at, so its inner lines start at
// (depth + 1) * indent spaces; the first token gets no indentation and no
// newline follows the last. Fails ("parsing JSON: ...") on text that is not
// exactly one valid JSON value, or that nests deeper than parse_json would
// read back at that depth.
Result<std::string> reindent_json(std::string_view text, int depth = 0, int indent = 2);

struct JsonMember {
  std::string key;         // decoded
  std::string_view value;  // the value's text as written, without surrounding white space
};

// The members of a JSON object text, in document order (duplicates kept).
// Fails on text that is not a valid JSON object.
Result<std::vector<JsonMember>> json_object_members(std::string_view text);

}  // namespace cvbgp::base

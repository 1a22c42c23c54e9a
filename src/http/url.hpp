// Percent-encoding of paths, queries and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::http {

using base::Result;

// Ordered name/value pairs; a name may repeat.
using Values = std::vector<std::pair<std::string, std::string>>;

// Decodes "%XX" escapes; with `plus_is_space` a "+" reads as a space (query
// and form form). A "%" without two hexadecimal digits fails.
Result<std::string> percent_decode(std::string_view text, bool plus_is_space);

// Escapes everything but unreserved characters (RFC 3986), for a query value.
std::string query_escape(std::string_view text);

// Escapes one path segment: everything but unreserved characters is
// percent-encoded, "/" and a blank (as %20, never "+") included, so a value
// from outside stays one segment of the path it is put in.
std::string segment_escape(std::string_view segment);

// Escapes a decoded path for a Location header: unreserved characters and
// "/:@!$&'()*+,;=" stay, everything else (spaces, controls, "%", "?", "#")
// is percent-encoded.
std::string path_escape(std::string_view path);

// Parses "a=1&b=&c" into pairs; pairs that fail to decode are skipped.
Values parse_query(std::string_view query);

// The first value of `name`, or nullptr.
const std::string* find_value(const Values& values, std::string_view name);

}  // namespace cvbgp::http

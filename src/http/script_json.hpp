// JSON for placing inside an HTML <script> element: the value's JSON text
// with "<", ">", "&", U+2028 and U+2029 written as \u escapes, so a value can
// neither end the script element nor break a JavaScript string literal.
#pragma once

#include <string>

#include "base/json.hpp"

namespace cvbgp::http {

std::string script_json(const base::Json& value);

}  // namespace cvbgp::http

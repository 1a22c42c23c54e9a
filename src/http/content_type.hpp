// Content types of served files, by file name extension.
#pragma once

#include <string_view>

namespace cvbgp::http {

// "text/css; charset=utf-8" for "app.css"; "application/octet-stream" for
// names without a known extension.
std::string_view content_type_for(std::string_view file_name);

}  // namespace cvbgp::http

// Serving embedded files below a URL prefix.
#pragma once

#include <string_view>

#include "http/assets.hpp"
#include "http/router.hpp"

namespace cvbgp::http {

// Registers GET and HEAD on "<prefix>/*filepath" answering the files of
// `tree` with their content type; a missing file answers 404
// "404 page not found". HEAD answers the same headers without the body.
void serve_static(Group& group, std::string_view prefix, AssetTree tree);

}  // namespace cvbgp::http

// Serving embedded files below a URL prefix.
#pragma once

#include <string_view>

#include "http/assets.hpp"
#include "http/router.hpp"

namespace cvbgp::http {

// Registers GET and HEAD on "<prefix>/*filepath" answering the files of
// `tree` with their content type; a missing file answers 404
// "404 page not found". HEAD answers the same headers without the body.
//
// Each file carries a strong ETag (a digest of its content) and a
// Last-Modified (when the files were registered: they cannot change while
// the process runs), with "Cache-Control: no-cache": the browser asks again
// on each use, and a matching If-None-Match (or, without one,
// If-Modified-Since) answers 304 without the body.
void serve_static(Group& group, std::string_view prefix, AssetTree tree);

}  // namespace cvbgp::http

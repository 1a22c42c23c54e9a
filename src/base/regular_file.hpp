// State files are read, replaced and moved aside only when they are plain
// files: a symbolic link or a device planted at the path is never followed.
#pragma once

#include <string>

#include "base/error.hpp"

namespace cvbgp::base {

// Whether a regular file lies at `path` itself, no link followed; false when
// nothing is there. Fails with "<path> is not a regular file (<kind>)" for a
// symbolic link, a folder or anything else, and with the cause when the path
// can't be looked at.
Result<bool> regular_file_or_none(const std::string& path);

}  // namespace cvbgp::base

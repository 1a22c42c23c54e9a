// Directory creation with an exact mode.
#pragma once

#include <string>

#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::base {

// Creates `path` and any missing parents, each new one with `mode` (the
// umask is not applied). An existing directory is no error.
Result<void> create_directories(const std::string& path, mode_t mode);

}  // namespace cvbgp::base

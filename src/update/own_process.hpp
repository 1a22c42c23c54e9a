// The running process as the self-updater sees it: the path of its
// executable, and a replacement of its image by another executable with the
// same argument list and environment.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::update {

// The running executable, from /proc/self/exe (without the kernel's
// " (deleted)" mark once the file was replaced).
base::Result<std::string> running_executable_path();

// The process's own argument list, first element included, as the kernel
// keeps it.
base::Result<std::vector<std::string>> own_arguments();

// execve of `executable` with own_arguments() and the current environment.
// Returns only when that fails, with the reason.
base::Error replace_process_image(const std::string& executable);

}  // namespace cvbgp::update

// Settings that name files, in a configuration text that arrives through the
// API: a caller who may replace the text must not make the daemon write, or
// move aside, a file of the host's own.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace cvbgp::config {

// The folders such files may lie in: the install folder (that of the running
// executable, when known) and the folder of the configuration file.
std::vector<std::string> pushed_file_folders(const std::string& config_path, const std::string& executable_path);

// `edge.state_path` and `logging.output`, when set, must be absolute and lie
// inside one of `folders` once "..", "." and symbolic links are resolved;
// the loader's own default state path passes, and so does a value the file
// being replaced (`current`) already holds, so an operator's own setting
// elsewhere survives a save. The error names the key.
base::Result<void> check_pushed_file_paths(const Config& c, const std::vector<std::string>& folders,
                                           const Config* current = nullptr);

}  // namespace cvbgp::config

// Which configuration file the admin API reads and edits.
#pragma once

#include <filesystem>
#include <string>

namespace cvbgp::cmd {

inline constexpr const char* kSystemConfigPath = "/etc/cv-bgp/config.yaml";

// The -config value as given; when empty, `system_file` when it exists, else
// the absolute path of "config.yaml" in `working_dir` when that exists, else
// empty.
std::string admin_config_path(const std::string& flag, const std::filesystem::path& system_file,
                              const std::filesystem::path& working_dir);
// The same with the system file and the process's working directory.
std::string admin_config_path(const std::string& flag);

}  // namespace cvbgp::cmd

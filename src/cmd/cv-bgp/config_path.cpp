#include "cmd/cv-bgp/config_path.hpp"

#include <system_error>

namespace cvbgp::cmd {

std::string admin_config_path(const std::string& flag, const std::filesystem::path& system_file,
                              const std::filesystem::path& working_dir) {
  if (!flag.empty()) return flag;
  std::error_code ec;
  if (std::filesystem::exists(system_file, ec)) return system_file.string();
  auto local = std::filesystem::absolute(working_dir / "config.yaml", ec);
  if (!ec && std::filesystem::exists(local, ec)) return local.string();
  return {};
}

std::string admin_config_path(const std::string& flag) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return admin_config_path(flag, kSystemConfigPath, ec ? std::filesystem::path() : cwd);
}

}  // namespace cvbgp::cmd

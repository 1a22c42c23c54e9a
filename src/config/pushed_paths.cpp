/*
 * Limits which files a pushed configuration can name. pushed_file_folders turns the executable's
 * and the configuration file's paths into a short list of resolved folders, and
 * check_pushed_file_paths takes that list and tests two settings against it, stopping at the first
 * that fails. Both sides go through resolved_path, since lies_inside compares path components as
 * they are written.
 */
#include "config/pushed_paths.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace cvbgp::config {

namespace {

std::filesystem::path resolved_path(const std::filesystem::path& p) {
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists and keeps the rest, so a state or log
  // file not created yet can still be checked.
  auto out = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

// Strictly below `folder`: the folder itself is no file.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  // Whole components are compared, not characters: "/opt/x" holds "/opt/x/log" but not
  // "/opt/xy/log".
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // the trailing "" of "/opt/x/"
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

}  // namespace

std::vector<std::string> pushed_file_folders(const std::string& config_path, const std::string& executable_path) {
  std::vector<std::string> out;
  for (const auto& file : {executable_path, config_path}) {
    if (file.empty()) continue;
    auto folder = resolved_path(std::filesystem::absolute(file)).parent_path().string();
    // "/" would contain every absolute path, so it is no folder to offer; a duplicate would show
    // up twice in the error text.
    if (!folder.empty() && folder != "/" && std::ranges::find(out, folder) == out.end()) out.push_back(folder);
  }
  return out;
}

base::Result<void> check_pushed_file_paths(const Config& c, const std::vector<std::string>& folders,
                                           const Config* current) {
  struct Setting {
    const char* key;
    const std::string* value;
    const std::string* held;  // in the file being replaced
  };
  const Setting settings[] = {
      {"edge.state_path", &c.edge.state_path, current ? &current->edge.state_path : nullptr},
      {"logging.output", &c.logging.output, current ? &current->logging.output : nullptr},
  };
  for (auto [key, value, held] : settings) {
    if (value->empty()) continue;
    // The string_view makes this a comparison of text, not of pointers.
    if (key == std::string_view("edge.state_path") && *value == kDefaultEdgeStatePath) continue;
    if (held && *held == *value) continue;
    const std::filesystem::path p(*value);
    bool inside = false;
    // A relative path leaves `inside` false and is refused like one outside the folders.
    if (p.is_absolute()) {
      const auto file = resolved_path(p);
      inside = std::ranges::any_of(folders, [&](const std::string& folder) { return lies_inside(file, folder); });
    }
    if (!inside) {
      if (folders.empty()) return base::fail("{} can't be set through the API here (got {:?})", key, *value);
      return base::fail("{} must be a file inside {} (got {:?})", key, fmt::join(folders, " or "), *value);
    }
  }
  return {};
}

}  // namespace cvbgp::config

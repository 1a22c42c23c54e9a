#include "base/directories.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace cvbgp::base {

Result<void> create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), mode) == 0) {
      if (::chmod(part.c_str(), mode) != 0)
        return fail("chmod {}: {}", part, std::error_code(errno, std::generic_category()).message());
      continue;
    }
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail("mkdir {}: {}", part, std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()).message());
  }
  return {};
}

}  // namespace cvbgp::base

#include "base/regular_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace cvbgp::base {

Result<bool> regular_file_or_none(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail("{}: {}", path, std::error_code(errno, std::generic_category()).message());
  }
  if (S_ISREG(st.st_mode)) return true;
  const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a folder" : "a special file";
  return fail("{} is not a regular file ({})", path, kind);
}

}  // namespace cvbgp::base

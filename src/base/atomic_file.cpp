/*
 * Writes the new contents to a sibling file, syncs it, renames it over the target and syncs the
 * directory. The order carries the guarantee: a rename ahead of the data sync could leave a
 * truncated file under the real name after a crash. The sibling lies in the target's directory
 * because rename() cannot cross file systems.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace cvbgp::base {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A path without a slash lies in the working directory: "state" gives ".", "/state" gives "/" and
// "/var/state" gives "/var".
std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write() may take fewer bytes than offered, so the rest is offered again until nothing is
    // left.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write: {}", errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_temp(const std::string& tmp, std::string_view data, mode_t mode) {
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail("removing leftover {}: {}", tmp, errno_text(errno));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("open {}: {}", tmp, errno_text(errno));
  // The umask may have narrowed the mode; set it exactly.
  Result<void> result;
  if (::fchmod(fd, mode) != 0) result = fail("chmod {}: {}", tmp, errno_text(errno));
  // A step runs only if those before it worked, so the first error is the one reported; the
  // descriptor is closed either way.
  if (result) result = write_all(fd, data);
  if (result && ::fsync(fd) != 0) result = fail("fsync {}: {}", tmp, errno_text(errno));
  if (::close(fd) != 0 && result) result = fail("close {}: {}", tmp, errno_text(errno));
  if (!result) ::unlink(tmp.c_str());
  return result;
}

Result<void> sync_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("open {}: {}", dir, errno_text(errno));
  Result<void> result;
  if (::fsync(fd) != 0) result = fail("fsync {}: {}", dir, errno_text(errno));
  ::close(fd);
  return result;
}

}  // namespace

Result<void> write_file_atomic(const std::string& path, std::string_view data, AtomicWriteOptions options) {
  const std::string tmp = path + std::string(options.temp_suffix);
  if (auto r = write_temp(tmp, data, options.mode); !r) return fail(r.error().wrapf("writing temp {}", options.what));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink() may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("renaming {}: rename {} {}: {}", options.what, tmp, path, errno_text(err));
  }
  // The new name is durable only once its directory is synced.
  if (auto r = sync_directory(directory_of(path)); !r) return fail(r.error().wrapf("syncing directory of {}", options.what));
  return {};
}

}  // namespace cvbgp::base

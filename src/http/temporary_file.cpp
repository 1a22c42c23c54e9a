#include "http/temporary_file.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvbgp::http {
namespace {

std::string temporary_file_errno(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

base::Result<TemporaryFile> TemporaryFile::create(const std::string& dir, std::string_view prefix, mode_t mode) {
  std::string name = dir + "/" + std::string(prefix) + "XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return base::fail("creating a temporary file in {}: {}", dir, temporary_file_errno(errno));
  TemporaryFile f;
  f.path_ = buf.data();
  f.fd_ = fd;
  if (::fchmod(fd, mode) != 0) return base::fail("setting the mode of {}: {}", f.path_, temporary_file_errno(errno));
  return f;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

void TemporaryFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

base::Result<void> TemporaryFile::finish() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) return base::fail("writing {}: {}", path_, temporary_file_errno(err));
  return {};
}

base::Result<void> TemporaryFile::rename_to(const std::string& target) {
  if (auto ok = finish(); !ok) return ok;
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return base::fail("renaming {} to {}: {}", path_, target, temporary_file_errno(errno));
  path_.clear();
  return {};
}

}  // namespace cvbgp::http

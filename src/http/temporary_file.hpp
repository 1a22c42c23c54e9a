// A file created under a fresh name in a directory and removed again when
// its owner goes, unless it was renamed into place first: a spooled request
// body, or an uploaded file on its way to its final name.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::http {

class TemporaryFile {
 public:
  // "<dir>/<prefix>XXXXXX", created exclusively with `mode`, open for writing.
  static base::Result<TemporaryFile> create(const std::string& dir, std::string_view prefix, mode_t mode = 0600);

  TemporaryFile() = default;
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Flushes to disk and closes the descriptor; the file stays until the
  // owner goes or it is renamed.
  base::Result<void> finish();
  // Renames the file to `target` (same file system); the owner then no
  // longer removes it.
  base::Result<void> rename_to(const std::string& target);

 private:
  void discard();

  std::string path_;
  int fd_ = -1;
};

}  // namespace cvbgp::http

// Replaces the daemon's configuration file: the new text is proved with the
// loader the daemon starts with, the old file is kept as a time-stamped
// backup beside it, and the new one is renamed over it.
//
// Blocks on file writes and fsync: call it from a worker pool. One
// replacement at a time runs, from reading the current file to the rename.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::api::sysadmin {

// The whole text of a file, at most 8 MiB ("open <path>: <cause>", ...).
base::Result<std::string> read_config_text(const std::string& path);

class ConfigReplacer {
 public:
  struct Failure {
    int status;  // 400: the text is refused; 500: a file could not be written
    base::Error error;
  };

  // Returns the backup's path, empty when there was no readable file to keep.
  // Masked secrets in `text` take the current file's values first.
  std::expected<std::string, Failure> replace(const std::string& path, std::string_view text);

 private:
  std::mutex mu_;
};

}  // namespace cvbgp::api::sysadmin

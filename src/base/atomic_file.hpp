// Replaces a file in one step, so a reader or a crash sees the old or the
// new contents, never a mixture or an empty file.
#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::base {

struct AtomicWriteOptions {
  // Names the file in errors: "writing temp <what>: ...", "renaming <what>: ...".
  std::string_view what = "file";
  mode_t mode = 0600;
  // Names the sibling written first: `path` + this.
  std::string_view temp_suffix = ".tmp";
};

// Writes `data` to the sibling `path` + ".tmp" and renames it over `path`.
// A leftover temporary file is removed first and the new one is created
// exclusively with `mode`, so an old file with wider rights (or a symlink
// planted there) is never reused. The data is fsynced before the rename and
// the directory after it. On failure the previous file stays untouched and no
// temporary file is left behind.
Result<void> write_file_atomic(const std::string& path, std::string_view data, AtomicWriteOptions options = {});

}  // namespace cvbgp::base

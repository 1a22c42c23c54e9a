// Replaces a configuration file in steps a crash or a refusal cannot leave
// half done: the new text is written beside the file and fsynced, proved by
// the caller's validation, the old text is kept as a backup, then the new
// file is renamed over the old one and the folder fsynced.
//
// What the backup is called and where it goes, the modes, the validation and
// the texts of the answers are the caller's. Blocks on the disk; the caller
// runs one replacement of a file at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::config {

// How many backups of a configuration file the daemon keeps.
inline constexpr std::size_t kKeptConfigBackups = 50;

struct BackupPlan {
  std::string folder;  // created when missing
  mode_t folder_mode = 0700;
  bool make_parents = false;  // missing parents of `folder` are created too
  std::string name;           // the backup's name inside `folder`
  // A name already taken gets "-1", "-2", ... so every backup is kept;
  // otherwise the older backup of that name is replaced.
  bool next_free_name = false;
  mode_t mode = 0600;
  // After a backup is kept, only the newest `keep_newest` regular files of
  // `folder` whose names begin with `keep_prefix` stay (by modification
  // time); 0 keeps every one. Pruning is best effort and never fails the
  // replacement.
  std::size_t keep_newest = 0;
  std::string keep_prefix;
};

struct FileReplacement {
  std::string path;
  std::string staged_suffix = ".tmp";  // the new text waits in path + this
  mode_t mode = 0600;
  // Proves the staged file; an error refuses the text. Null: no validation.
  std::function<base::Result<void>(const std::string& staged)> validate;
  // The text to keep as the backup, nullopt when there is none. Asked once
  // the new text is proved. Null: no backup.
  std::function<base::Result<std::optional<std::string>>()> old_text;
  BackupPlan backup;
};

enum class ReplaceStep { stage, validate, read_old, backup_folder, backup_file, rename };

struct ReplaceFailure {
  ReplaceStep step;
  // "<call> <path>: <cause>"; the validation's or old_text's own error.
  base::Error error;
  int err = 0;       // errno of the failed call, 0 when there was none
  std::string path;  // the file or folder the failed call was about
};

struct Replaced {
  std::string backup;  // empty when nothing was kept
  // The new file is in place, but the folder's fsync failed.
  std::optional<base::Error> folder_sync_error;
};

// Every failure leaves the file as it was and no staged file behind.
std::expected<Replaced, ReplaceFailure> replace_file(const FileReplacement& replacement, std::string_view text);

}  // namespace cvbgp::config

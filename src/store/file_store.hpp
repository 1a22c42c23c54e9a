// The central state file: the whole State read and written in one piece.
//
// Each load and each save runs whole under one exclusive lock. A save
// replaces the file atomically with mode 0600 (it holds peer passwords and
// shared secrets). A file that exists but can't be read or decoded is moved
// aside at load, so no later save writes over it.
#pragma once

#include <mutex>
#include <string>

#include "base/error.hpp"
#include "store/state.hpp"

namespace cvbgp::store {

class FileStore {
 public:
  // Creates the directory that is to hold the file (mode 0755, with
  // parents); a failure there shows at the first save.
  explicit FileStore(std::string path);
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // No file: an empty State. A file that can't be read ("reading state file:
  // ...") or decoded ("parsing state file: ...") yields the error, and is
  // renamed to "<path>.damaged-<UTC time>" and logged.
  base::Result<State> load();
  // "marshaling state: ..." (nothing written), "writing temp state file: ..."
  // or "renaming state file: ..."; the previous file stays in place on failure.
  base::Result<void> save(const State& state);

  const std::string& path() const { return path_; }

 private:
  void keep_aside();

  std::mutex mu_;
  const std::string path_;
  // Set when a damaged file could not be moved aside: saves then refuse to
  // replace it.
  bool damaged_in_place_ = false;
};

}  // namespace cvbgp::store

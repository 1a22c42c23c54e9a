// Files embedded in the executable at build time (cmake/cvbgp_embed.cmake),
// looked up by their path relative to the embedded folder.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::http {

struct EmbeddedFile {
  std::string_view path;  // "static/css/app.css"
  std::string_view data;
};

// A read-only view of embedded files, or of one folder of them. Cheap to
// copy; the files live for the whole process.
class AssetTree {
 public:
  AssetTree() = default;
  // `files` sorted by path, as the generator writes them.
  explicit AssetTree(std::span<const EmbeddedFile> files, std::string prefix = {})
      : files_(files), prefix_(std::move(prefix)) {}

  // The file at `path` below this tree, or nullptr.
  const EmbeddedFile* find(std::string_view path) const;
  // The folder `dir` as a tree of its own; fails with
  // "open <dir>: file does not exist" when no file lies below it.
  base::Result<AssetTree> sub(std::string_view dir) const;
  // Paths below this tree, relative to it, that end with `suffix`.
  std::vector<std::string> list(std::string_view suffix = {}) const;

 private:
  std::span<const EmbeddedFile> files_;
  std::string prefix_;  // "" or "folder/"
};

}  // namespace cvbgp::http

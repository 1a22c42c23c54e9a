#include "http/assets.hpp"

#include <algorithm>

namespace cvbgp::http {

const EmbeddedFile* AssetTree::find(std::string_view path) const {
  std::string full = prefix_ + std::string(path);
  auto it = std::ranges::lower_bound(files_, std::string_view(full), {}, &EmbeddedFile::path);
  if (it == files_.end() || it->path != full) return nullptr;
  return &*it;
}

base::Result<AssetTree> AssetTree::sub(std::string_view dir) const {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  std::string prefix = prefix_ + std::string(dir) + "/";
  auto first = std::ranges::lower_bound(files_, std::string_view(prefix), {}, &EmbeddedFile::path);
  auto last = first;
  while (last != files_.end() && last->path.starts_with(prefix)) ++last;
  if (dir.empty() || first == last) return base::fail("open {}: file does not exist", dir);
  return AssetTree(std::span<const EmbeddedFile>(first, last), std::move(prefix));
}

std::vector<std::string> AssetTree::list(std::string_view suffix) const {
  std::vector<std::string> out;
  for (const auto& f : files_) {
    if (!f.path.starts_with(prefix_)) continue;
    std::string_view rel = f.path.substr(prefix_.size());
    if (rel.ends_with(suffix)) out.emplace_back(rel);
  }
  return out;
}

}  // namespace cvbgp::http

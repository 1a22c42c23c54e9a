#include "speaker/rib/internal/encoded_paths.hpp"

#include <cstring>
#include <new>
#include <string_view>

namespace cvbgp::speaker::rib {
namespace internal {

void release(EncodedPath* path) noexcept {
  if (--path->refs != 0) return;
  if (path->table) path->table->paths_.erase(path);
  path->~EncodedPath();
  ::operator delete(path);
}

}  // namespace internal

EncodedPaths::~EncodedPaths() {
  // Refs kept past the table only free their octets.
  for (auto* p : paths_) p->table = nullptr;
}

bool EncodedPaths::Equal::operator()(const internal::EncodedPath* a,
                                     const std::pair<std::size_t, std::span<const std::uint8_t>>& k) const noexcept {
  return a->hash == k.first && a->size == k.second.size() &&
         std::memcmp(a->bytes(), k.second.data(), k.second.size()) == 0;
}

EncodedRef EncodedPaths::intern(std::span<const std::uint8_t> bytes) {
  const std::size_t hash =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EncodedRef ref;
  if (auto it = paths_.find(std::make_pair(hash, bytes)); it != paths_.end()) {
    ref.path_ = *it;
    ++ref.path_->refs;
    return ref;
  }
  void* raw = ::operator new(sizeof(internal::EncodedPath) + bytes.size());
  auto* path = new (raw) internal::EncodedPath{1, static_cast<std::uint32_t>(bytes.size()), hash, this};
  if (!bytes.empty()) std::memcpy(path->bytes(), bytes.data(), bytes.size());
  paths_.insert(path);
  ref.path_ = path;
  return ref;
}

}  // namespace cvbgp::speaker::rib

// Exported paths in wire form (see encode_path), interned by their octets:
// every peer that gets the same path shares one copy, and an Adj-RIB-Out
// entry compares what it sent with what it should hold by address.
// Guarded by the RIB's lock like the rest of its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

namespace cvbgp::speaker::rib {

class EncodedPaths;

namespace internal {
struct EncodedPath {
  std::uint32_t refs = 1;
  std::uint32_t size = 0;
  std::size_t hash = 0;
  EncodedPaths* table = nullptr;
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
};
void release(EncodedPath* path) noexcept;
}  // namespace internal

class EncodedRef {
 public:
  EncodedRef() = default;
  EncodedRef(const EncodedRef& o) noexcept : path_(o.path_) {
    if (path_) ++path_->refs;
  }
  EncodedRef(EncodedRef&& o) noexcept : path_(std::exchange(o.path_, nullptr)) {}
  EncodedRef& operator=(EncodedRef o) noexcept {
    std::swap(path_, o.path_);
    return *this;
  }
  ~EncodedRef() {
    if (path_) internal::release(path_);
  }

  std::span<const std::uint8_t> bytes() const { return {path_->bytes(), path_->size}; }
  const void* get() const { return path_; }
  explicit operator bool() const { return path_ != nullptr; }
  friend bool operator==(const EncodedRef& a, const EncodedRef& b) { return a.path_ == b.path_; }

 private:
  friend class EncodedPaths;
  internal::EncodedPath* path_ = nullptr;
};

class EncodedPaths {
 public:
  EncodedPaths() = default;
  ~EncodedPaths();
  EncodedPaths(const EncodedPaths&) = delete;
  EncodedPaths& operator=(const EncodedPaths&) = delete;

  EncodedRef intern(std::span<const std::uint8_t> bytes);
  std::size_t size() const { return paths_.size(); }

 private:
  friend void internal::release(internal::EncodedPath*) noexcept;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const internal::EncodedPath* p) const noexcept { return p->hash; }
    std::size_t operator()(const std::pair<std::size_t, std::span<const std::uint8_t>>& k) const noexcept {
      return k.first;
    }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const internal::EncodedPath* a, const internal::EncodedPath* b) const noexcept { return a == b; }
    bool operator()(const internal::EncodedPath* a,
                    const std::pair<std::size_t, std::span<const std::uint8_t>>& k) const noexcept;
    bool operator()(const std::pair<std::size_t, std::span<const std::uint8_t>>& k,
                    const internal::EncodedPath* a) const noexcept {
      return (*this)(a, k);
    }
  };
  boost::unordered_flat_set<internal::EncodedPath*, Hash, Equal> paths_;
};

}  // namespace cvbgp::speaker::rib

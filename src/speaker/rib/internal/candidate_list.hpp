// The paths of one destination, from every source, in 16 bytes: nearly
// every destination has one path, which is kept inline; more go to the
// heap. The first is the best when it is eligible. The list holds one ref of
// each path's received attribute set.
#pragma once

#include <cstdint>
#include <utility>

#include "speaker/codec/attribute_table.hpp"

namespace cvbgp::speaker::rib {

// Index of a source: 0 is this speaker, peers count up from 1 and are never reused.
using SourceId = std::uint32_t;
inline constexpr SourceId kLocalSource = 0;
inline constexpr SourceId kMaxSource = (1u << 24) - 1;

// What import policy made of a received path: the set as received, a set
// policy changed (kept beside the table), or rejected (kept, filtered).
enum class Import : std::uint8_t { as_received, modified, rejected };

struct Candidate {
  const Attributes* received = nullptr;
  std::uint32_t learned = 0;  // seconds since the RIB started
  SourceId source = kLocalSource;
  Import import = Import::as_received;

  bool eligible() const { return import != Import::rejected; }
};

class CandidateList {
 public:
  CandidateList() = default;
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;
  CandidateList(CandidateList&& o) noexcept : one_(std::exchange(o.one_, Slot{})) {}
  CandidateList& operator=(CandidateList&& o) noexcept {
    if (this != &o) {
      release();
      one_ = std::exchange(o.one_, Slot{});
    }
    return *this;
  }
  ~CandidateList() { release(); }

  std::uint32_t size() const { return many() ? one_.a : (one_.p ? 1 : 0); }
  bool empty() const { return size() == 0; }
  Candidate operator[](std::uint32_t i) const { return unpack(slots()[i]); }
  Candidate front() const { return (*this)[0]; }
  // Position of `source`'s path (for this speaker, the one with `received`); size() when absent.
  std::uint32_t find(SourceId source, const Attributes* received = nullptr) const {
    const Slot* s = slots();
    const std::uint32_t n = size();
    for (std::uint32_t i = 0; i < n; ++i)
      if ((s[i].b & kSourceMask) == source && (source != kLocalSource || s[i].p == received)) return i;
    return n;
  }

  void push_back(AttributeRef received, std::uint32_t learned, SourceId source, Import import) {
    Slot slot = pack(received.leak(), learned, source, import);
    if (!many() && !one_.p) {
      one_ = slot;
      return;
    }
    if (!many()) {
      auto* list = new Slot[4];
      list[0] = one_;
      one_ = {list, 1, 4 | kManyTag};
    } else if (one_.a == capacity()) {
      auto* list = new Slot[capacity() * 2];
      std::copy(heap(), heap() + one_.a, list);
      delete[] heap();
      one_ = {list, one_.a, (capacity() * 2) | kManyTag};
    }
    heap()[one_.a++] = slot;
  }
  // Replaces the path at `i`, letting its old set go.
  void replace(std::uint32_t i, AttributeRef received, std::uint32_t learned, Import import) {
    Slot& s = slots()[i];
    AttributeRef::adopt(static_cast<const Attributes*>(s.p));
    s = pack(received.leak(), learned, s.b & kSourceMask, import);
  }
  void set_import(std::uint32_t i, Import import) {
    Slot& s = slots()[i];
    s.b = (s.b & kSourceMask) | static_cast<std::uint32_t>(import) << 24;
  }
  void erase(std::uint32_t i) {
    AttributeRef::adopt(static_cast<const Attributes*>(slots()[i].p));
    if (!many()) {
      one_ = {};
      return;
    }
    Slot* list = heap();
    std::copy(list + i + 1, list + one_.a, list + i);
    if (--one_.a == 1) {
      Slot only = list[0];
      delete[] list;
      one_ = only;
    }
  }
  void swap(std::uint32_t i, std::uint32_t j) {
    if (i != j) std::swap(heap()[i], heap()[j]);
  }

 private:
  // Inline: the received set, the learned time, the source and the import
  // state in the top byte. On the heap: the array, its size and its
  // capacity with kManyTag in the top byte.
  struct Slot {
    const void* p = nullptr;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
  };
  static constexpr std::uint32_t kSourceMask = kMaxSource;
  static constexpr std::uint32_t kManyTag = 0xffu << 24;

  static Slot pack(const Attributes* received, std::uint32_t learned, SourceId source, Import import) {
    return {received, learned, (source & kSourceMask) | static_cast<std::uint32_t>(import) << 24};
  }
  static Candidate unpack(const Slot& s) {
    return {static_cast<const Attributes*>(s.p), s.a, s.b & kSourceMask, static_cast<Import>(s.b >> 24)};
  }
  bool many() const { return (one_.b & kManyTag) == kManyTag; }
  std::uint32_t capacity() const { return one_.b & kSourceMask; }
  Slot* heap() const { return static_cast<Slot*>(const_cast<void*>(one_.p)); }
  Slot* slots() { return many() ? heap() : &one_; }
  const Slot* slots() const { return many() ? heap() : &one_; }
  void release() {
    if (!many()) {
      if (one_.p) AttributeRef::adopt(static_cast<const Attributes*>(one_.p));
      return;
    }
    for (std::uint32_t i = 0; i < one_.a; ++i) AttributeRef::adopt(static_cast<const Attributes*>(heap()[i].p));
    delete[] heap();
  }

  Slot one_;
};
static_assert(sizeof(CandidateList) == 16);

}  // namespace cvbgp::speaker::rib

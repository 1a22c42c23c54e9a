// Interned (hash-consed) attribute sets: equal Attributes share one
// immutable object, so paths hold a pointer and compare sets by address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "speaker/codec/attributes.hpp"

namespace cvbgp::speaker {

namespace internal {
struct AttributeTableState;
// One interned set with its reference count, in a single allocation of 192
// bytes (an allocator size class; 200 would take 224 in one).
struct InternedAttributes : Attributes {
  InternedAttributes(Attributes&& a, std::uint32_t h, AttributeTableState* t)
      : Attributes(std::move(a)), hash(h), table(t) {}
  std::atomic<std::uint32_t> refs{1};
  std::uint32_t hash;
  AttributeTableState* table;
};
static_assert(sizeof(InternedAttributes) <= 192);
void release(InternedAttributes* set) noexcept;
}  // namespace internal

// A counted reference to an interned set; two refs from one table are equal
// exactly when their attributes are. Copies are cheap and thread-safe.
class AttributeRef {
 public:
  AttributeRef() = default;
  AttributeRef(std::nullptr_t) {}
  AttributeRef(const AttributeRef& other) noexcept : set_(other.set_) { retain(); }
  AttributeRef(AttributeRef&& other) noexcept : set_(std::exchange(other.set_, nullptr)) {}
  AttributeRef& operator=(const AttributeRef& other) noexcept {
    AttributeRef(other).swap(*this);
    return *this;
  }
  AttributeRef& operator=(AttributeRef&& other) noexcept {
    AttributeRef(std::move(other)).swap(*this);
    return *this;
  }
  ~AttributeRef() {
    if (set_) internal::release(set_);
  }

  // Another ref to a set that is known to be interned and alive (a pointer
  // taken from a ref that is still held).
  static AttributeRef retain(const Attributes* interned) {
    AttributeRef r;
    r.set_ = const_cast<internal::InternedAttributes*>(static_cast<const internal::InternedAttributes*>(interned));
    r.retain();
    return r;
  }

  // Takes over one count held by a raw pointer (see `leak`).
  static AttributeRef adopt(const Attributes* interned) {
    AttributeRef r;
    r.set_ = const_cast<internal::InternedAttributes*>(static_cast<const internal::InternedAttributes*>(interned));
    return r;
  }
  // Gives up the ref without dropping its count, for compact holders that
  // keep a raw pointer and `adopt` it back to let it go.
  const Attributes* leak() { return std::exchange(set_, nullptr); }

  const Attributes* get() const { return set_; }
  const Attributes& operator*() const { return *set_; }
  const Attributes* operator->() const { return set_; }
  explicit operator bool() const { return set_ != nullptr; }
  void reset() { AttributeRef().swap(*this); }
  void swap(AttributeRef& other) noexcept { std::swap(set_, other.set_); }
  // A shared_ptr that keeps the set alive, for callers outside the RIB.
  std::shared_ptr<const Attributes> share() const;

  friend bool operator==(const AttributeRef& a, const AttributeRef& b) { return a.set_ == b.set_; }
  friend bool operator==(const AttributeRef& a, std::nullptr_t) { return a.set_ == nullptr; }

 private:
  friend class AttributeTable;
  void retain() {
    if (set_) set_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  internal::InternedAttributes* set_ = nullptr;
};

// Thread-safe, without one lock for all: the sets are spread over shards by
// hash, each with its own lock. A set leaves the table when its last ref goes
// away; refs may outlive the table.
class AttributeTable {
 public:
  AttributeTable();
  ~AttributeTable();
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  // Copies `attributes` only when the set is new.
  AttributeRef intern(const Attributes& attributes);
  AttributeRef intern(Attributes&& attributes);
  // Distinct sets alive now.
  std::size_t size() const;

 private:
  template <typename A>
  AttributeRef intern_as(A&& attributes);
  internal::AttributeTableState* state_;
};

}  // namespace cvbgp::speaker

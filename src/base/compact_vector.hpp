// A vector one pointer wide: size and capacity sit on the heap in front of
// the elements, and an empty one holds no memory. For the short lists of
// values kept by the million (an interned attribute set has five, mostly
// empty or a few entries long), where std::vector's three words in every
// value cost more than the elements. Iterators are pointers and are
// invalidated as std::vector's are. Element moves must not throw.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace cvbgp::base {

template <typename T>
class CompactVector {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  static_assert(alignof(T) <= alignof(std::max_align_t));

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  CompactVector() noexcept = default;
  CompactVector(std::initializer_list<T> values) { append(values.begin(), values.end()); }
  template <std::input_iterator It>
  CompactVector(It first, It last) {
    append(first, last);
  }
  CompactVector(size_type count, const T& value) { insert(end(), count, value); }
  CompactVector(const std::vector<T>& values) { append(values.begin(), values.end()); }
  CompactVector(const CompactVector& other) { append(other.begin(), other.end()); }
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  ~CompactVector() { release(); }

  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) CompactVector(other).swap(*this);
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    CompactVector(std::move(other)).swap(*this);
    return *this;
  }
  CompactVector& operator=(std::initializer_list<T> values) {
    CompactVector(values).swap(*this);
    return *this;
  }

  template <std::input_iterator It>
  void assign(It first, It last) {
    CompactVector(first, last).swap(*this);
  }
  void assign(std::initializer_list<T> values) { CompactVector(values).swap(*this); }
  void assign(size_type count, const T& value) { CompactVector(count, value).swap(*this); }

  size_type size() const noexcept { return block_ ? block_->size : 0; }
  size_type capacity() const noexcept { return block_ ? block_->capacity : 0; }
  bool empty() const noexcept { return size() == 0; }
  static constexpr size_type max_size() noexcept { return UINT32_MAX; }

  T* data() noexcept { return block_ ? elements(block_) : nullptr; }
  const T* data() const noexcept { return block_ ? elements(block_) : nullptr; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  T& operator[](size_type i) noexcept { return data()[i]; }
  const T& operator[](size_type i) const noexcept { return data()[i]; }
  T& at(size_type i) {
    if (i >= size()) throw std::out_of_range("CompactVector::at");
    return data()[i];
  }
  const T& at(size_type i) const {
    if (i >= size()) throw std::out_of_range("CompactVector::at");
    return data()[i];
  }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[size() - 1]; }
  const T& back() const noexcept { return data()[size() - 1]; }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  void reserve(size_type wanted) {
    if (wanted > capacity()) reallocate(wanted);
  }
  // Drops spare capacity; an empty vector frees its block.
  void shrink_to_fit() {
    if (size() == 0) {
      release();
    } else if (capacity() > size()) {
      reallocate(size());
    }
  }

  void clear() noexcept {
    if (!block_) return;
    std::destroy(begin(), end());
    block_->size = 0;
  }

  template <typename... Args>
  T& emplace_back(Args&&... args) {
    if (size() == capacity()) {
      // The new element first: args may refer to an element of this vector.
      Block* grown = allocate(grown_capacity(size() + 1));
      T* slot = elements(grown) + size();
      try {
        ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
      } catch (...) {
        ::operator delete(grown);
        throw;
      }
      move_into(grown, size() + 1);
      return *slot;
    }
    T* slot = ::new (static_cast<void*>(end())) T(std::forward<Args>(args)...);
    ++block_->size;
    return *slot;
  }
  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void pop_back() noexcept {
    std::destroy_at(end() - 1);
    --block_->size;
  }

  iterator insert(const_iterator pos, const T& value) { return insert(pos, size_type{1}, value); }
  iterator insert(const_iterator pos, T&& value) {
    const size_type at = index_of(pos);
    emplace_back(std::move(value));
    std::rotate(begin() + at, end() - 1, end());
    return begin() + at;
  }
  iterator insert(const_iterator pos, size_type count, const T& value) {
    const size_type at = index_of(pos);
    if (count == 0) return begin() + at;
    const T copy(value);  // `value` may be an element that moves
    reserve(grown_capacity(size() + count));
    for (size_type i = 0; i < count; ++i) emplace_back(copy);
    std::rotate(begin() + at, end() - count, end());
    return begin() + at;
  }
  template <std::input_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const size_type at = index_of(pos);
    const size_type before = size();
    // Appended first, so a range within this vector is read before it moves.
    CompactVector added(first, last);
    if (added.empty()) return begin() + at;
    reserve(grown_capacity(before + added.size()));
    for (T& v : added) emplace_back(std::move(v));
    std::rotate(begin() + at, begin() + before, end());
    return begin() + at;
  }
  iterator insert(const_iterator pos, std::initializer_list<T> values) {
    return insert(pos, values.begin(), values.end());
  }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    T* from = begin() + index_of(first);
    T* to = begin() + index_of(last);
    if (from == to) return from;
    T* kept_end = std::move(to, end(), from);
    std::destroy(kept_end, end());
    block_->size = static_cast<std::uint32_t>(kept_end - begin());
    return from;
  }

  void resize(size_type count) {
    if (count < size()) {
      erase(begin() + count, end());
      return;
    }
    reserve(count);
    while (size() < count) emplace_back();
  }
  void resize(size_type count, const T& value) {
    if (count < size()) {
      erase(begin() + count, end());
      return;
    }
    insert(end(), count - size(), value);
  }

  // As std::erase and std::erase_if do for std::vector; found by ADL.
  friend size_type erase(CompactVector& v, const T& value) {
    return erase_if(v, [&value](const T& e) { return e == value; });
  }
  template <typename Pred>
  friend size_type erase_if(CompactVector& v, Pred pred) {
    auto kept = std::remove_if(v.begin(), v.end(), pred);
    const auto n = static_cast<size_type>(v.end() - kept);
    v.erase(kept, v.end());
    return n;
  }

  void swap(CompactVector& other) noexcept { std::swap(block_, other.block_); }
  friend void swap(CompactVector& a, CompactVector& b) noexcept { a.swap(b); }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const CompactVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend auto operator<=>(const CompactVector& a, const CompactVector& b)
    requires std::three_way_comparable<T>
  {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static constexpr std::size_t kOffset = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);

  static T* elements(Block* block) noexcept {
    return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(block) + kOffset);
  }
  static const T* elements(const Block* block) noexcept {
    return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(block) + kOffset);
  }
  static Block* allocate(size_type capacity) {
    if (capacity > max_size()) throw std::length_error("CompactVector: too many elements");
    void* raw = ::operator new(kOffset + capacity * sizeof(T));
    return ::new (raw) Block{0, static_cast<std::uint32_t>(capacity)};
  }
  size_type grown_capacity(size_type wanted) const noexcept {
    return std::max(wanted, 2 * capacity());
  }
  size_type index_of(const_iterator pos) const noexcept { return static_cast<size_type>(pos - begin()); }

  template <typename It>
  void append(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(size() + static_cast<size_type>(std::distance(first, last)));
    for (; first != last; ++first) emplace_back(*first);
  }
  // Moves every element into `grown` (whose first `count` slots beyond the
  // current size may already hold constructed elements) and frees the old block.
  void move_into(Block* grown, size_type count) noexcept {
    if (block_) {
      std::uninitialized_move(begin(), end(), elements(grown));
      std::destroy(begin(), end());
      ::operator delete(block_);
    }
    grown->size = static_cast<std::uint32_t>(count);
    block_ = grown;
  }
  void reallocate(size_type capacity) { move_into(allocate(capacity), size()); }
  void release() noexcept {
    if (!block_) return;
    std::destroy(begin(), end());
    ::operator delete(block_);
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace cvbgp::base

// The candidates of one Loc-RIB destination, the best first, in 16 bytes:
// nearly every destination has one candidate, which is kept inline; more go
// to the heap.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "speaker/codec/attributes.hpp"

namespace cvbgp::speaker::rib {

// Index of a source: 0 is this speaker, peers count up from 1 and are never reused.
using SourceId = std::uint32_t;
inline constexpr SourceId kLocalSource = 0;

// One candidate of a Loc-RIB destination. The attributes are owned by the
// Adj-RIB-In entry (or the local path) the candidate stands for.
struct Candidate {
  const Attributes* attributes = nullptr;
  SourceId source = kLocalSource;
};

class CandidateList {
 public:
  CandidateList() = default;
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;
  CandidateList(CandidateList&& o) noexcept { steal(o); }
  CandidateList& operator=(CandidateList&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~CandidateList() { release(); }

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Candidate operator[](std::uint32_t i) const {
    if (size_ == 1) return {static_cast<const Attributes*>(ptr_), extra_};
    return heap()[i];
  }
  Candidate front() const { return (*this)[0]; }

  void set_attributes(std::uint32_t i, const Attributes* a) {
    if (size_ == 1)
      ptr_ = a;
    else
      heap()[i].attributes = a;
  }
  void push_back(Candidate c) {
    if (size_ == 0) {
      ptr_ = c.attributes;
      extra_ = c.source;
      size_ = 1;
      return;
    }
    if (size_ == 1) {
      Candidate only = front();
      auto* list = new Candidate[4];
      list[0] = only;
      ptr_ = list;
      extra_ = 4;
    } else if (size_ == extra_) {
      auto* list = new Candidate[extra_ * 2];
      std::copy(heap(), heap() + size_, list);
      delete[] heap();
      ptr_ = list;
      extra_ *= 2;
    }
    heap()[size_++] = c;
  }
  void erase(std::uint32_t i) {
    if (size_ == 1) {
      ptr_ = nullptr;
      extra_ = 0;
      size_ = 0;
      return;
    }
    Candidate* list = heap();
    std::copy(list + i + 1, list + size_, list + i);
    if (--size_ == 1) {
      Candidate only = list[0];
      delete[] list;
      ptr_ = only.attributes;
      extra_ = only.source;
    }
  }
  void swap(std::uint32_t i, std::uint32_t j) {
    if (i != j) std::swap(heap()[i], heap()[j]);
  }

 private:
  Candidate* heap() const { return static_cast<Candidate*>(const_cast<void*>(ptr_)); }
  void release() {
    if (size_ > 1) delete[] heap();
  }
  void steal(CandidateList& o) {
    ptr_ = std::exchange(o.ptr_, nullptr);
    extra_ = std::exchange(o.extra_, 0);
    size_ = std::exchange(o.size_, 0);
  }

  // One candidate: its attributes and source. More: the array and its capacity.
  const void* ptr_ = nullptr;
  std::uint32_t extra_ = 0;
  std::uint32_t size_ = 0;
};

}  // namespace cvbgp::speaker::rib

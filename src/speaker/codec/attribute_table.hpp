// Interned (hash-consed) attribute sets: equal Attributes share one
// immutable object, so paths hold a pointer and compare sets by address.
#pragma once

#include <cstddef>
#include <memory>

#include "speaker/codec/attributes.hpp"

namespace cvbgp::speaker {

// Shared, immutable; two refs from one table are equal exactly when their
// attributes are.
using AttributeRef = std::shared_ptr<const Attributes>;

// Thread-safe. A set leaves the table when its last ref goes away; refs may
// outlive the table.
class AttributeTable {
 public:
  AttributeTable();
  ~AttributeTable();
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  AttributeRef intern(Attributes attributes);
  // Distinct sets alive now.
  std::size_t size() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cvbgp::speaker

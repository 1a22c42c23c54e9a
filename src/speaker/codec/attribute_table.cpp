#include "speaker/codec/attribute_table.hpp"

#include <mutex>
#include <unordered_map>

namespace cvbgp::speaker {

// An entry stays in the map exactly as long as its object lives: the
// deleter removes it under the lock before freeing the object, so comparing
// through `raw` under the lock is safe. Each deleter keeps the state alive,
// so refs may outlive the table.
struct AttributeTable::State {
  struct Entry {
    const Attributes* raw;
    std::weak_ptr<const Attributes> weak;
  };
  std::mutex mutex;
  std::unordered_multimap<std::size_t, Entry> sets;
};

AttributeTable::AttributeTable() : state_(std::make_shared<State>()) {}
AttributeTable::~AttributeTable() = default;

AttributeRef AttributeTable::intern(Attributes attributes) {
  const std::size_t hash = attributes.hash();
  std::lock_guard lock(state_->mutex);
  auto [begin, end] = state_->sets.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    if (*it->second.raw != attributes) continue;
    // Expired: its deleter is waiting for the lock; a fresh copy takes over.
    if (auto alive = it->second.weak.lock()) return alive;
  }
  auto* raw = new Attributes(std::move(attributes));
  AttributeRef ref(raw, [state = state_, hash](const Attributes* p) {
    {
      std::lock_guard lock(state->mutex);
      auto [first, last] = state->sets.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        if (it->second.raw == p) {
          state->sets.erase(it);
          break;
        }
      }
    }
    delete p;
  });
  state_->sets.emplace(hash, State::Entry{raw, ref});
  return ref;
}

std::size_t AttributeTable::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->sets.size();
}

}  // namespace cvbgp::speaker

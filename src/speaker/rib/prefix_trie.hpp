// A path-compressed binary trie of prefixes (IPv4 and IPv6 side by side),
// the index of every routing table: exact lookups, and walks over the
// entries inside a prefix (more-specific) or containing it (covering).
//
// Not thread-safe: the owner serialises access.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

template <typename T>
class PrefixTrie {
 public:
  PrefixTrie() = default;
  PrefixTrie(PrefixTrie&&) noexcept = default;
  PrefixTrie& operator=(PrefixTrie&&) noexcept = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T* find(const PrefixKey& key) {
    Node* n = root(key).get();
    while (n != nullptr && covers(n->key, key)) {
      if (n->key.length == key.length) return n->value ? &*n->value : nullptr;
      n = n->child[bit(key, n->key.length)].get();
    }
    return nullptr;
  }
  const T* find(const PrefixKey& key) const { return const_cast<PrefixTrie*>(this)->find(key); }

  // The entry of `key`, created with T{} when absent.
  T& get_or_insert(const PrefixKey& key) {
    std::unique_ptr<Node>* link = &root(key);
    while (true) {
      Node* n = link->get();
      if (n == nullptr) {
        *link = std::make_unique<Node>(key);
        return emplace(**link);
      }
      int common = common_length(n->key, key, std::min(n->key.length, key.length));
      if (common < n->key.length) {
        // `key` leaves n's path at bit `common`: put a node there.
        auto old = std::move(*link);
        if (common == key.length) {
          *link = std::make_unique<Node>(key);
          (*link)->child[bit(old->key, common)] = std::move(old);
          return emplace(**link);
        }
        *link = std::make_unique<Node>(truncate(key, common));
        auto leaf = std::make_unique<Node>(key);
        Node* made = leaf.get();
        (*link)->child[bit(old->key, common)] = std::move(old);
        (*link)->child[bit(key, common)] = std::move(leaf);
        return emplace(*made);
      }
      if (n->key.length == key.length) return n->value ? *n->value : emplace(*n);
      link = &n->child[bit(key, n->key.length)];
    }
  }

  // True when an entry was removed.
  bool erase(const PrefixKey& key) {
    bool removed = erase_at(root(key), key);
    if (removed) --size_;
    return removed;
  }

  // Entries equal to or inside `key`, in prefix order (a prefix before what
  // it contains, lower addresses first).
  template <typename F>
  void visit_more_specific(const PrefixKey& key, F&& fn) const {
    const Node* n = root(key).get();
    while (n != nullptr) {
      if (covers(key, n->key)) {
        walk(n, fn);
        return;
      }
      if (!covers(n->key, key)) return;
      n = n->child[bit(key, n->key.length)].get();
    }
  }

  // Entries equal to or containing `key`, shortest first.
  template <typename F>
  void visit_covering(const PrefixKey& key, F&& fn) const {
    const Node* n = root(key).get();
    while (n != nullptr && covers(n->key, key)) {
      if (n->value) fn(n->key, *n->value);
      if (n->key.length == key.length) return;
      n = n->child[bit(key, n->key.length)].get();
    }
  }

  // The most specific entry equal to or containing `key`.
  const T* longest_match(const PrefixKey& key, PrefixKey* matched = nullptr) const {
    const T* best = nullptr;
    visit_covering(key, [&](const PrefixKey& k, const T& v) {
      best = &v;
      if (matched) *matched = k;
    });
    return best;
  }

  // Every entry of one family (`v6`), in prefix order.
  template <typename F>
  void visit_all(bool v6, F&& fn) const {
    walk(roots_[v6 ? 1 : 0].get(), fn);
  }
  template <typename F>
  void visit_all(F&& fn) const {
    visit_all(false, fn);
    visit_all(true, fn);
  }

  void clear() {
    roots_[0].reset();
    roots_[1].reset();
    size_ = 0;
  }

 private:
  struct Node {
    explicit Node(const PrefixKey& k) : key(k) {}
    PrefixKey key;
    std::optional<T> value;
    std::unique_ptr<Node> child[2];
  };

  static int bit(const PrefixKey& k, int index) { return (k.bytes[index / 8] >> (7 - index % 8)) & 1; }

  // Number of leading bits `a` and `b` share, at most `limit`.
  static int common_length(const PrefixKey& a, const PrefixKey& b, int limit) {
    int i = 0;
    while (i + 8 <= limit && a.bytes[i / 8] == b.bytes[i / 8]) i += 8;
    while (i < limit && bit(a, i) == bit(b, i)) ++i;
    return i;
  }

  // `outer` equal to or containing `inner`.
  static bool covers(const PrefixKey& outer, const PrefixKey& inner) {
    return outer.length <= inner.length && common_length(outer, inner, outer.length) == outer.length;
  }

  static PrefixKey truncate(const PrefixKey& k, int length) {
    PrefixKey out = k;
    out.length = static_cast<std::uint8_t>(length);
    for (int i = length; i < 128; ++i) out.bytes[i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
    return out;
  }

  T& emplace(Node& n) {
    n.value.emplace();
    ++size_;
    return *n.value;
  }

  std::unique_ptr<Node>& root(const PrefixKey& k) { return roots_[k.is_v6() ? 1 : 0]; }
  const std::unique_ptr<Node>& root(const PrefixKey& k) const { return roots_[k.is_v6() ? 1 : 0]; }

  static bool erase_at(std::unique_ptr<Node>& link, const PrefixKey& key) {
    Node* n = link.get();
    if (n == nullptr || !covers(n->key, key)) return false;
    bool removed;
    if (n->key.length == key.length) {
      removed = n->value.has_value();
      n->value.reset();
    } else {
      removed = erase_at(n->child[bit(key, n->key.length)], key);
    }
    if (removed) compact(link);
    return removed;
  }

  // Drops a node without a value that no longer joins two subtrees.
  static void compact(std::unique_ptr<Node>& link) {
    Node* n = link.get();
    if (n->value) return;
    if (n->child[0] && n->child[1]) return;
    auto only = std::move(n->child[0] ? n->child[0] : n->child[1]);
    link = std::move(only);
  }

  template <typename F>
  static void walk(const Node* n, F& fn) {
    if (n == nullptr) return;
    if (n->value) fn(n->key, *n->value);
    walk(n->child[0].get(), fn);
    walk(n->child[1].get(), fn);
  }

  std::unique_ptr<Node> roots_[2];
  std::size_t size_ = 0;
};

}  // namespace cvbgp::speaker

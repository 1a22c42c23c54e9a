/*
 * Turns prefixes into fixed-size keys and finds their positions by hashing. The constructor and
 * find() both build keys with make_key, so stored and received forms of a prefix compare equal,
 * and both follow the same probe order from slot_of. Nothing changes after construction.
 */
#include "support/peers/rr/prefix_index.hpp"

#include <bit>

namespace cvbgp::test::rr {

PrefixIndex::Key PrefixIndex::make_key(std::uint8_t length, const std::uint8_t* bits) {
  Key key;
  key.length = length;
  std::size_t bytes = (length + 7u) / 8u;
  for (std::size_t i = 0; i < bytes && i < 16; ++i) {
    auto& word = i < 8 ? key.high : key.low;
    word |= static_cast<std::uint64_t>(bits[i]) << (56 - 8 * (i % 8));
  }
  // Clear the bits past the length, as a sender may leave them set.
  if (length < 64) {
    // A /20 keeps its top 20 bits through a shift by 44. Length 0 is handled apart, as a shift by
    // 64 is undefined.
    key.high &= length == 0 ? 0 : ~0ULL << (64 - length);
    key.low = 0;
  } else if (length < 128) {
    key.low &= length == 64 ? 0 : ~0ULL << (128 - length);
  }
  return key;
}

std::size_t PrefixIndex::slot_of(const Key& key) const {
  std::uint64_t h = key.high * 0x9e3779b97f4a7c15ULL ^ std::rotl(key.low * 0xc2b2ae3d27d4eb4fULL, 31) ^ key.length;
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ULL >> 17) & mask_;
}

PrefixIndex::PrefixIndex(const RouteMix& mix) {
  for (const auto& group : mix.groups)
    for (const auto& p : group.prefixes) keys_.push_back(make_key(p.length, p.bytes.data()));
  // More than half the slots stay free, so a probe for an absent prefix ends. Three prefixes give
  // 22, rounded up to 32; the power of two lets mask_ wrap the position.
  std::size_t capacity = std::bit_ceil(keys_.size() * 2 + 16);
  slots_.assign(capacity, kMissing);
  mask_ = capacity - 1;
  for (std::uint32_t i = 0; i < keys_.size(); ++i) {
    auto at = slot_of(keys_[i]);
    while (slots_[at] != kMissing) at = (at + 1) & mask_;
    slots_[at] = i;
  }
}

std::uint32_t PrefixIndex::find(bool v6, std::uint8_t length, const std::uint8_t* bits) const {
  // The key does not record the family, so v6 only bounds the length.
  if (length > (v6 ? 128 : 32)) return kMissing;
  auto key = make_key(length, bits);
  for (auto at = slot_of(key);; at = (at + 1) & mask_) {
    auto i = slots_[at];
    if (i == kMissing || keys_[i] == key) return i;
  }
}

}  // namespace cvbgp::test::rr

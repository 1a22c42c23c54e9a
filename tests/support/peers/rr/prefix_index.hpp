// A read-only map from the prefixes of a route mix to their position, built
// once and shared by every client session: a lookup is one or two probes of
// an open-addressed table, which keeps decoding at line rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speaker/codec/prefix_key.hpp"
#include "support/peers/rr/route_mix.hpp"

namespace cvbgp::test::rr {

class PrefixIndex {
 public:
  static constexpr std::uint32_t kMissing = 0xffffffff;

  explicit PrefixIndex(const RouteMix& mix);
  std::size_t size() const { return keys_.size(); }
  // The position of the prefix, or kMissing. `bits` holds ceil(length/8) bytes.
  std::uint32_t find(bool v6, std::uint8_t length, const std::uint8_t* bits) const;

 private:
  struct Key {
    std::uint64_t high = 0, low = 0;  // network-order bytes read big-endian
    std::uint8_t length = 0;
    bool operator==(const Key&) const = default;
  };
  static Key make_key(std::uint8_t length, const std::uint8_t* bits);
  std::size_t slot_of(const Key& key) const;

  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;  // kMissing or a position in keys_
  std::size_t mask_ = 0;
};

}  // namespace cvbgp::test::rr

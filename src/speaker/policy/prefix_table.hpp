// A compiled prefix set: entries with mask-length ranges, looked up by a
// route's prefix or by a neighbour's address. One sorted level per entry
// length, so a lookup costs a binary search per distinct length.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ip.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker::policy {

class PrefixTable {
 public:
  // `prefix` must have its host bits cleared; min_length..max_length is the
  // range of route lengths the entry admits. Lookups need seal() after the
  // last add.
  void add(const base::Prefix& prefix, std::uint8_t min_length, std::uint8_t max_length);
  void seal();

  // Some entry covers the route's first bits and admits its length.
  bool matches(const PrefixKey& route) const;
  // Some entry contains the address (entries compiled for neighbour sets).
  bool contains(const base::IpAddress& address) const;

  bool empty() const { return v4_.empty() && v6_.empty(); }

 private:
  using Bits = unsigned __int128;  // left-aligned address bits
  struct Entry {
    Bits network;
    std::uint8_t min_length;
    std::uint8_t max_length;
  };
  struct Level {
    std::uint8_t length;
    std::uint8_t longest;  // the highest max_length of its entries
    std::vector<Entry> entries;  // sorted by network once sealed
  };
  static bool lookup(const std::vector<Level>& levels, Bits bits, std::uint8_t length);

  std::vector<Level> v4_;  // sorted by length
  std::vector<Level> v6_;
};

}  // namespace cvbgp::speaker::policy

/*
 * Tells whether some entry of a set covers a route's prefix or an address. add() files entries by
 * prefix length in the family's list of levels, seal() sorts each level by network, and lookup()
 * cuts the queried bits to each level's length and searches there. Both families share this code
 * because addresses are left-aligned in 128 bits.
 */
#include "speaker/policy/prefix_table.hpp"

#include <algorithm>

namespace cvbgp::speaker::policy {
namespace {

using Bits = unsigned __int128;

Bits to_bits(const std::uint8_t* bytes, std::size_t size) {
  Bits b = 0;
  for (std::size_t i = 0; i < 16; ++i) b = (b << 8) | (i < size ? bytes[i] : 0u);
  return b;
}

// Length 0 is handled apart because shifting a 128-bit value by 128 is undefined. Length 8 shifts
// by 120 and keeps the top 8 bits.
Bits mask(std::uint8_t length) { return length == 0 ? Bits{0} : ~Bits{0} << (128 - length); }

}  // namespace

void PrefixTable::add(const base::Prefix& prefix, std::uint8_t min_length, std::uint8_t max_length) {
  auto& levels = prefix.family() == base::Family::v6 ? v6_ : v4_;
  const auto length = static_cast<std::uint8_t>(prefix.length());
  auto level = std::lower_bound(levels.begin(), levels.end(), length,
                                [](const Level& l, std::uint8_t n) { return l.length < n; });
  // Inserting at the lower bound keeps the levels sorted by length, which the early break in
  // lookup() needs.
  if (level == levels.end() || level->length != length) level = levels.insert(level, Level{length, 0, {}});
  level->longest = std::max(level->longest, max_length);
  level->entries.push_back({to_bits(prefix.address().data(), prefix.address().size()), min_length, max_length});
}

void PrefixTable::seal() {
  for (auto* levels : {&v4_, &v6_})
    for (auto& level : *levels)
      std::stable_sort(level.entries.begin(), level.entries.end(),
                       [](const Entry& a, const Entry& b) { return a.network < b.network; });
}

bool PrefixTable::lookup(const std::vector<Level>& levels, Bits bits, std::uint8_t length) {
  for (const auto& level : levels) {
    if (level.length > length) break;
    if (level.longest < length) continue;
    const Bits network = bits & mask(level.length);
    auto it = std::lower_bound(level.entries.begin(), level.entries.end(), network,
                               [](const Entry& e, Bits n) { return e.network < n; });
    for (; it != level.entries.end() && it->network == network; ++it) {
      if (it->min_length <= length && length <= it->max_length) return true;
    }
  }
  return false;
}

bool PrefixTable::matches(const PrefixKey& route) const {
  const Bits bits = to_bits(route.bytes.data(), route.is_v6() ? 16 : 4);
  return lookup(route.is_v6() ? v6_ : v4_, bits, route.length);
}

bool PrefixTable::contains(const base::IpAddress& address) const {
  const Bits bits = to_bits(address.data(), address.size());
  // The address is looked up as a route of full length, so an entry contains it only if its range
  // admits that length.
  return lookup(address.is_v6() ? v6_ : v4_, bits, static_cast<std::uint8_t>(address.bits()));
}

}  // namespace cvbgp::speaker::policy

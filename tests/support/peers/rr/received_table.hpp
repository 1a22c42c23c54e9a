// What one client of the reflector holds, kept from its UPDATEs without a
// full decode: per prefix of the mix whether it is held and whether its
// last announcement carried the marker community of the policy change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "speaker/codec/communities.hpp"
#include "support/peers/rr/prefix_index.hpp"

namespace cvbgp::test::rr {

// The community the benchmark's policy change adds to every path.
inline constexpr speaker::Community kMarker = speaker::make_community(65000, 999);
// The AS the churn phase prepends to the paths it announces again: one no
// mix holds (the dense mix's last ASes run from 64512 to 65511).
inline constexpr std::uint32_t kChurnAs = 4200000000;

struct TableCounts {
  std::size_t held = 0;
  std::size_t marked = 0;
  std::size_t churned = 0;  // held with kChurnAs in the AS_PATH
  std::uint64_t announced = 0;  // NLRI announced, repeats included
  std::uint64_t withdrawn = 0;
  std::uint64_t unknown = 0;  // NLRI outside the mix
  std::uint64_t malformed = 0;  // UPDATEs that could not be walked
};

class ReceivedTable {
 public:
  explicit ReceivedTable(const PrefixIndex& index, bool v6);
  // One whole UPDATE, header included.
  void apply(std::span<const std::uint8_t> message);
  const TableCounts& counts() const { return counts_; }

 private:
  void announce(std::span<const std::uint8_t> nlri, bool marked, bool churned);
  void withdraw(std::span<const std::uint8_t> nlri);
  template <typename F>
  bool each_prefix(std::span<const std::uint8_t> nlri, F&& f);

  const PrefixIndex& index_;
  bool v6_;
  std::vector<std::uint8_t> state_;  // bit 0 held, bit 1 marked
  TableCounts counts_;
};

}  // namespace cvbgp::test::rr

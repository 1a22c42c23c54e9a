// The wave address pools and the allocation of /31 pairs, POP loopbacks and
// hand-off VLANs. Nothing records an allocation: what is in use is worked
// out afresh from the registered waves and the edges each time, so a deleted
// wave frees its addresses and a POP keeps the loopback it has.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/waves/wave_record.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "bgp/edge.hpp"

namespace cvbgp::api {

inline constexpr std::string_view kDefaultPTPPool = "10.254.0.0/24";
inline constexpr std::string_view kDefaultLoopbackPool = "10.255.0.0/24";

struct WaveIPAMPools {
  std::string ptp_pool = std::string(kDefaultPTPPool);
  std::string loopback_pool = std::string(kDefaultLoopbackPool);

  friend bool operator==(const WaveIPAMPools&, const WaveIPAMPools&) = default;
};
void to_json(base::Json& j, const WaveIPAMPools& p);
base::Result<void> decode_json(const base::Json& j, WaveIPAMPools& out);

// A pool an operator sets: an IPv4 (or IPv4-mapped) prefix of /30 or larger.
base::Result<void> validate_wave_pool(std::string_view pool);

// The pools, stored as given. Thread-safe.
class WaveIPAMStore {
 public:
  WaveIPAMPools pools() const;
  // Checks both, then stores both; nothing is stored on a failure.
  base::Result<void> set_pools(const std::string& ptp, const std::string& loopback);

  // The "wave_ipam" section: always written.
  std::string export_section() const;
  // An empty pool in the section becomes its default; an undecodable
  // section leaves the pools alone. 1 when a section was taken, else 0.
  std::size_t load(std::string_view section);

 private:
  mutable std::shared_mutex mu_;
  WaveIPAMPools pools_;
};

// A /31 block (its even address) of an address text, "/len" ignored.
std::optional<std::uint32_t> wave_ptp_block(std::string_view address);

// What is in use, built for one allocation or one view.
struct WaveIPUsage {
  std::map<std::uint32_t, std::string> ptp_blocks;              // block -> owner
  std::map<std::string, std::string> loopbacks;                 // dotted address -> owner
  std::map<std::string, std::string> pop_lo;                    // lower-cased POP -> loopback
  std::map<std::string, std::set<std::int64_t>> vlans;          // switch host -> VLANs in use

  void note_ptp(std::string_view address, const std::string& owner);
  void note_loopback(std::string_view address, std::string_view pop, const std::string& owner);

  // The next free pair ("a.b.c.d/31" local, remote); not noted.
  base::Result<std::pair<std::string, std::string>> next_ptp(std::string_view pool) const;
  // The POP's loopback and whether it was there already; a new one is noted.
  base::Result<std::pair<std::string, bool>> loopback_for(std::string_view pop, std::string_view pool);
  // The first free VLAN of 3001-4094 on the switch, then noted.
  base::Result<std::int64_t> next_vlan(const std::string& switch_host);
};

// The picture of `records` (in code order, `leave_out` skipped) and then the
// edges in short-name order.
WaveIPUsage collect_wave_ip_usage(const std::vector<const WaveRecord*>& records, std::string_view leave_out,
                                  const std::vector<bgp::Edge>& edges);

// Fills the empty addresses, loopbacks and VLANs of `w` from `usage` and
// the pools; one note per allocation, in the order made.
base::Result<std::vector<std::string>> auto_allocate_wave_ips(controlplane::Wave& w, WaveIPUsage& usage,
                                                              const WaveIPAMPools& pools);

// The GET answer: pools, the /31 and loopback tables, POP loopbacks and
// the next pair or its error.
base::Json wave_ipam_view(const WaveIPUsage& usage, const WaveIPAMPools& pools);

}  // namespace cvbgp::api

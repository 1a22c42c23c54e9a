// A client of the reflector: an iBGP session that only receives, tracks
// what it holds and when it first held the whole mix.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "support/peers/rr/bgp_link.hpp"
#include "support/peers/rr/received_table.hpp"

namespace cvbgp::test::rr {

class ReflectorClient {
 public:
  using Clock = std::chrono::steady_clock;

  struct Snapshot {
    TableCounts counts;
    std::optional<Clock::time_point> last_update;
    std::optional<Clock::time_point> all_held;    // first time every path was held
    std::optional<Clock::time_point> all_marked;  // first time every path carried the marker
    std::string failure;  // the session broke; "" while it runs
  };

  static base::Result<std::unique_ptr<ReflectorClient>> connect(const LinkOptions& options,
                                                                const PrefixIndex& index);
  ~ReflectorClient();

  Snapshot snapshot() const;

 private:
  ReflectorClient(BgpLink link, const PrefixIndex& index, bool v6);
  void run(std::stop_token stop);

  BgpLink link_;
  std::size_t expected_;
  mutable std::mutex mutex_;
  ReceivedTable table_;
  Snapshot state_;
  std::jthread thread_;
};

}  // namespace cvbgp::test::rr

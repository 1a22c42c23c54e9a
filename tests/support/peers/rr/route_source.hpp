// The route source: one iBGP session to the reflector that sends the whole
// route mix back to back as fast as TCP takes it. The UPDATEs are encoded
// before the session opens, so the clock measures the reflector alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "support/peers/rr/bgp_link.hpp"
#include "support/peers/rr/route_mix.hpp"

namespace cvbgp::test::rr {

class RouteSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Errors: a group the codec cannot encode.
  static base::Result<std::vector<std::uint8_t>> encode(const RouteMix& mix);
  // The churn: the first `count` prefixes of the mix withdrawn, then
  // announced again with kChurnAs prepended to their AS paths.
  static base::Result<std::vector<std::uint8_t>> encode_churn(const RouteMix& mix, std::size_t count);

  // Establishes the session; the feed waits for start().
  static base::Result<std::unique_ptr<RouteSource>> connect(const LinkOptions& options,
                                                            std::vector<std::uint8_t> updates);
  ~RouteSource();

  // The time the first UPDATE goes out; the rest follow in the background.
  Clock::time_point start();
  // Sends `updates` after the feed; the time they are handed to the session.
  Clock::time_point send_more(std::vector<std::uint8_t> updates);
  // The session failed after being established ("" while it runs).
  std::string failure() const;

 private:
  RouteSource(BgpLink link, std::vector<std::uint8_t> updates);
  void run(std::stop_token stop);

  BgpLink link_;
  std::vector<std::uint8_t> updates_;
  std::atomic<bool> go_{false};
  mutable std::mutex mutex_;
  std::string failure_;
  std::vector<std::uint8_t> more_;  // under mutex_
  std::atomic<bool> has_more_{false};
  std::jthread thread_;
};

}  // namespace cvbgp::test::rr

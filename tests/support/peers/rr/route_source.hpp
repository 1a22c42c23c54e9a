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

  // Establishes the session; the feed waits for start().
  static base::Result<std::unique_ptr<RouteSource>> connect(const LinkOptions& options,
                                                            std::vector<std::uint8_t> updates);
  ~RouteSource();

  // The time the first UPDATE goes out; the rest follow in the background.
  Clock::time_point start();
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
  std::jthread thread_;
};

}  // namespace cvbgp::test::rr

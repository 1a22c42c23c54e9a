// One blocking BGP session of the benchmark's own: a TCP connection from a
// chosen loopback address, the OPEN exchange, whole-message framing and
// KEEPALIVEs. Just enough BGP to feed and watch a route reflector quickly;
// the speaker under test is never built on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "speaker/codec/family.hpp"

namespace cvbgp::test::rr {

struct LinkOptions {
  std::string local_address;   // the loopback address to bind
  std::string remote_address;  // the route reflector
  std::uint16_t remote_port = 179;
  std::uint32_t asn = 65000;
  speaker::Family family = speaker::kIpv4Unicast;
  bool route_refresh = false;  // advertise the capability
  std::chrono::milliseconds connect_timeout{20000};
};

class BgpLink {
 public:
  // Connects (retrying while the reflector is not listening yet) and
  // exchanges OPEN and KEEPALIVE.
  static base::Result<BgpLink> open(const LinkOptions& options);
  BgpLink(BgpLink&& other) noexcept;
  BgpLink& operator=(BgpLink&&) = delete;
  ~BgpLink();

  base::Result<void> send(std::span<const std::uint8_t> bytes);
  // Waits up to `wait` for data, then hands every whole message received to
  // `on_message` (header included). A KEEPALIVE is sent when one is due.
  // Errors: the peer closed, sent a NOTIFICATION or a broken header.
  bool wait_readable(std::chrono::milliseconds wait) const;
  base::Result<void> poll(std::chrono::milliseconds wait,
                          const std::function<void(std::span<const std::uint8_t>)>& on_message);

 private:
  explicit BgpLink(int fd) : fd_(fd) {}
  base::Result<void> exchange_open(const LinkOptions& options);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t start_ = 0, end_ = 0;  // unread bytes in buffer_
  std::chrono::steady_clock::time_point next_keepalive_;
};

}  // namespace cvbgp::test::rr

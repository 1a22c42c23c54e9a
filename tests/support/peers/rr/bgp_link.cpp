#include "support/peers/rr/bgp_link.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ip.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/codec/open.hpp"

namespace cvbgp::test::rr {
namespace {

using base::fail;
using base::Result;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHoldTime = 180;
constexpr auto kKeepaliveEvery = std::chrono::seconds(60);
constexpr std::size_t kReadSize = 1 << 20;

Result<sockaddr_in> socket_address(const std::string& text, std::uint16_t port) {
  auto ip = base::IpAddress::parse(text);
  if (!ip || !ip->is_v4()) return fail("address {:?} is not IPv4", text);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, ip->data(), 4);
  return sa;
}

Result<int> connect_once(const sockaddr_in& local, const sockaddr_in& remote) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: {}", std::strerror(errno));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    int e = errno;
    close(fd);
    return fail("{}", std::strerror(e));
  }
  return fd;
}

}  // namespace

Result<BgpLink> BgpLink::open(const LinkOptions& options) {
  auto local = socket_address(options.local_address, 0);
  if (!local) return fail(local.error().wrap("local address"));
  auto remote = socket_address(options.remote_address, options.remote_port);
  if (!remote) return fail(remote.error().wrap("remote address"));
  auto until = Clock::now() + options.connect_timeout;
  for (;;) {
    auto fd = connect_once(*local, *remote);
    if (fd) {
      BgpLink link(*fd);
      auto opened = link.exchange_open(options);
      if (opened) return link;
      if (Clock::now() >= until) return fail(opened.error().wrap("open"));
    } else if (Clock::now() >= until) {
      return fail(fd.error().wrapf("connect {}:{}", options.remote_address, options.remote_port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

BgpLink::BgpLink(BgpLink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      start_(other.start_),
      end_(other.end_),
      next_keepalive_(other.next_keepalive_) {}

BgpLink::~BgpLink() {
  if (fd_ >= 0) close(fd_);
}

Result<void> BgpLink::exchange_open(const LinkOptions& options) {
  auto id = base::IpAddress::parse(options.local_address);
  speaker::Capabilities caps;
  caps.multiprotocol = {options.family};
  caps.route_refresh = options.route_refresh;
  auto open = speaker::Open::make(options.asn, kHoldTime, id->v4_value(), caps);
  if (auto sent = send(speaker::encode_open(open)); !sent) return sent;
  bool got_open = false, got_keepalive = false;
  auto until = Clock::now() + std::chrono::seconds(10);
  while (!got_keepalive) {
    if (Clock::now() >= until) return fail("no OPEN and KEEPALIVE within 10 s");
    auto polled = poll(std::chrono::milliseconds(100), [&](std::span<const std::uint8_t> m) {
      auto type = static_cast<speaker::MessageType>(m[18]);
      if (type == speaker::MessageType::open && !got_open) {
        got_open = true;
        (void)send(speaker::encode_keepalive());
      } else if (type == speaker::MessageType::keepalive && got_open) {
        got_keepalive = true;
      }
    });
    if (!polled) return polled;
  }
  return {};
}

Result<void> BgpLink::send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("send: {}", std::strerror(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  next_keepalive_ = Clock::now() + kKeepaliveEvery;
  return {};
}

bool BgpLink::wait_readable(std::chrono::milliseconds wait) const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

Result<void> BgpLink::poll(std::chrono::milliseconds wait,
                           const std::function<void(std::span<const std::uint8_t>)>& on_message) {
  if (Clock::now() >= next_keepalive_)
    if (auto sent = send(speaker::encode_keepalive()); !sent) return sent;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0 && errno != EINTR) return fail("poll: {}", std::strerror(errno));
  if (ready <= 0) return {};
  if (buffer_.size() < end_ + kReadSize) {
    // Move the unread tail to the front before growing.
    if (end_ > start_) std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    if (buffer_.size() < end_ + kReadSize) buffer_.resize(end_ + kReadSize);
  }
  auto n = ::recv(fd_, buffer_.data() + end_, kReadSize, 0);
  if (n == 0) return fail("peer closed the connection");
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Result<void>{} : fail("recv: {}", std::strerror(errno));
  end_ += static_cast<std::size_t>(n);
  while (end_ - start_ >= speaker::kHeaderSize) {
    const auto* m = buffer_.data() + start_;
    std::size_t length = (std::size_t{m[16]} << 8) | m[17];
    if (length < speaker::kHeaderSize) return fail("message length {} below the header", length);
    if (end_ - start_ < length) break;
    if (m[18] == static_cast<std::uint8_t>(speaker::MessageType::notification))
      return fail("NOTIFICATION {}/{}", length > 19 ? m[19] : 0, length > 20 ? m[20] : 0);
    on_message({m, length});
    start_ += length;
  }
  return {};
}

}  // namespace cvbgp::test::rr

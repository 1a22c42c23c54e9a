// A BGP peer on a plain socket for wire tests of our speaker: it connects
// from its own loopback address, sends exactly the bytes it is given and
// reads whole messages with a deadline, noting when each arrived.
// Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speaker/codec/message.hpp"

namespace cvbgp::test {

class ScriptedBgpPeer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Received {
    speaker::MessageType type;
    Clock::time_point at;
    std::optional<speaker::Notification> notification;  // for a NOTIFICATION that decodes
  };

  ScriptedBgpPeer(const std::string& address, const std::string& speaker_address, std::uint16_t speaker_port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(speaker_port);
    ::inet_pton(AF_INET, speaker_address.c_str(), &remote.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~ScriptedBgpPeer() { ::close(fd_); }
  ScriptedBgpPeer(const ScriptedBgpPeer&) = delete;
  ScriptedBgpPeer& operator=(const ScriptedBgpPeer&) = delete;

  bool connected() const { return connected_; }
  // The speaker closed the connection (seen by next()).
  bool closed() const { return closed_; }

  // Writes all of `bytes`, blocking; false when the connection failed.
  bool send(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Writes what the socket takes now without waiting; the bytes written.
  std::size_t send_some(std::span<const std::uint8_t> bytes) {
    auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // The next whole message, or nullopt when none came by `deadline` or the
  // connection closed.
  std::optional<Received> next(Clock::time_point deadline) {
    for (;;) {
      if (buffer_.size() >= speaker::kHeaderSize) {
        std::size_t length = std::size_t{buffer_[16]} << 8 | buffer_[17];
        if (length >= speaker::kHeaderSize && buffer_.size() >= length) {
          Received r{static_cast<speaker::MessageType>(buffer_[18]), Clock::now(), std::nullopt};
          if (r.type == speaker::MessageType::notification) {
            auto body = std::span(buffer_).subspan(speaker::kHeaderSize, length - speaker::kHeaderSize);
            if (auto n = speaker::decode_notification(body)) r.notification = *n;
          }
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
          return r;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      std::uint8_t chunk[4096];
      auto got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      buffer_.insert(buffer_.end(), chunk, chunk + got);
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace cvbgp::test

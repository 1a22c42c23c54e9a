// Message framing: the 19-byte header, KEEPALIVE, and one entry point that
// decodes any message for the session layer and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "speaker/codec/notification.hpp"
#include "speaker/codec/open.hpp"
#include "speaker/codec/route_refresh.hpp"
#include "speaker/codec/update.hpp"

namespace cvbgp::speaker {

enum class MessageType : std::uint8_t {
  open = 1,
  update = 2,
  notification = 3,
  keepalive = 4,
  route_refresh = 5,
};

inline constexpr std::size_t kHeaderSize = 19;
inline constexpr std::size_t kMaxMessageSize = 4096;
inline constexpr std::size_t kMaxExtendedMessageSize = 65535;

struct Header {
  MessageType type = MessageType::keepalive;
  std::uint16_t length = 0;  // whole message, header included
};

// Reads the header at the start of `buffer`. nullopt: fewer than 19 bytes yet.
// A bad marker, a length outside [19, max_size] or below the type's minimum,
// or an unknown type gives the NOTIFICATION to send (RFC 4271 section 6.1).
std::expected<std::optional<Header>, Notification> read_header(std::span<const std::uint8_t> buffer,
                                                               std::size_t max_size);

// Appends the header of a message with `body_length` octets after it.
void write_header(std::vector<std::uint8_t>& out, MessageType type, std::size_t body_length);

std::vector<std::uint8_t> encode_keepalive();

struct Keepalive {
  friend bool operator==(const Keepalive&, const Keepalive&) = default;
};

using Message = std::variant<Open, Update, Notification, Keepalive, RouteRefresh>;

// Decodes one whole message (header included, exactly `header.length` bytes).
// An error is the NOTIFICATION to send before closing the session; an UPDATE
// that RFC 7606 lets the session survive comes back as a value with its
// disposition.
std::expected<Message, Notification> decode_message(std::span<const std::uint8_t> message,
                                                    const CodecOptions& options);

}  // namespace cvbgp::speaker

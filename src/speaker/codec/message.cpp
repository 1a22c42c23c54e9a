#include "speaker/codec/message.hpp"

#include <algorithm>

#include "speaker/codec/internal/writer.hpp"

// GCC 12 reports a false maybe-uninitialized inside std::variant's move here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace cvbgp::speaker {
namespace {

std::vector<std::uint8_t> length_data(std::uint16_t length) {
  return {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The smallest whole message of each type, and the largest where it is fixed.
struct TypeLimits {
  std::size_t min;
  std::size_t max;  // 0: the session's maximum
};

std::optional<TypeLimits> limits_of(std::uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::open: return TypeLimits{29, 0};
    case MessageType::update: return TypeLimits{23, 0};
    case MessageType::notification: return TypeLimits{21, 0};
    case MessageType::keepalive: return TypeLimits{19, 19};
    case MessageType::route_refresh: return TypeLimits{23, 0};
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<Header>, Notification> read_header(std::span<const std::uint8_t> buffer,
                                                               std::size_t max_size) {
  if (buffer.size() < kHeaderSize) return std::optional<Header>{};
  if (!std::all_of(buffer.begin(), buffer.begin() + 16, [](std::uint8_t b) { return b == 0xFF; })) {
    return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kConnectionNotSynchronized));
  }
  const auto length = static_cast<std::uint16_t>((buffer[16] << 8) | buffer[17]);
  const std::uint8_t type = buffer[18];
  const auto limits = limits_of(type);
  if (!limits) {
    return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kBadMessageType, {type}));
  }
  // OPEN and KEEPALIVE are never extended (RFC 8654).
  std::size_t max = limits->max != 0 ? limits->max : max_size;
  if (type == static_cast<std::uint8_t>(MessageType::open)) max = std::min(max, kMaxMessageSize);
  if (length < limits->min || length > max) {
    return std::unexpected(
        Notification::make(ErrorCode::message_header, header_error::kBadMessageLength, length_data(length)));
  }
  return Header{static_cast<MessageType>(type), length};
}

void write_header(std::vector<std::uint8_t>& out, MessageType type, std::size_t body_length) {
  out.insert(out.end(), 16, 0xFF);
  internal::put16(out, static_cast<std::uint16_t>(kHeaderSize + body_length));
  internal::put8(out, static_cast<std::uint8_t>(type));
}

std::vector<std::uint8_t> encode_keepalive() {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize);
  write_header(out, MessageType::keepalive, 0);
  return out;
}

std::expected<Message, Notification> decode_message(std::span<const std::uint8_t> message,
                                                    const CodecOptions& options) {
  auto header = read_header(message, options.max_message_size);
  if (!header) return std::unexpected(header.error());
  if (!*header || (*header)->length != message.size()) {
    const auto length = static_cast<std::uint16_t>(message.size() >= 18 ? (message[16] << 8) | message[17] : 0);
    return std::unexpected(
        Notification::make(ErrorCode::message_header, header_error::kBadMessageLength, length_data(length)));
  }
  const auto body = message.subspan(kHeaderSize);
  switch ((*header)->type) {
    case MessageType::open: {
      auto open = decode_open(body);
      if (!open) return std::unexpected(open.error());
      return Message{std::move(*open)};
    }
    case MessageType::update: {
      auto update = decode_update(body, options);
      if (!update) return std::unexpected(update.error());
      return Message{std::move(*update)};
    }
    case MessageType::notification: {
      auto notification = decode_notification(body);
      if (!notification) return std::unexpected(notification.error());
      return Message{std::move(*notification)};
    }
    case MessageType::keepalive: return Message{Keepalive{}};
    case MessageType::route_refresh: {
      auto refresh = decode_route_refresh(body);
      if (!refresh) return std::unexpected(refresh.error());
      return Message{*refresh};
    }
  }
  return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kBadMessageType));
}

}  // namespace cvbgp::speaker

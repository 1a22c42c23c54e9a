#include "speaker/codec/notification.hpp"

#include <array>

#include <fmt/format.h>

#include "speaker/codec/internal/utf8.hpp"
#include "speaker/codec/message.hpp"

namespace cvbgp::speaker {
namespace {

struct SubcodeName {
  ErrorCode code;
  std::uint8_t subcode;
  std::string_view name;
};

constexpr std::array<SubcodeName, 33> kSubcodeNames{{
    {ErrorCode::message_header, header_error::kConnectionNotSynchronized, "connection not synchronized"},
    {ErrorCode::message_header, header_error::kBadMessageLength, "bad message length"},
    {ErrorCode::message_header, header_error::kBadMessageType, "bad message type"},
    {ErrorCode::open_message, open_error::kUnsupportedVersion, "unsupported version number"},
    {ErrorCode::open_message, open_error::kBadPeerAs, "bad peer as"},
    {ErrorCode::open_message, open_error::kBadBgpIdentifier, "bad bgp identifier"},
    {ErrorCode::open_message, open_error::kUnsupportedOptionalParameter, "unsupported optional parameter"},
    {ErrorCode::open_message, open_error::kUnacceptableHoldTime, "unacceptable hold time"},
    {ErrorCode::open_message, open_error::kUnsupportedCapability, "unsupported capability"},
    {ErrorCode::update_message, update_error::kMalformedAttributeList, "malformed attribute list"},
    {ErrorCode::update_message, update_error::kUnrecognizedWellKnownAttribute, "unrecognized well-known attribute"},
    {ErrorCode::update_message, update_error::kMissingWellKnownAttribute, "missing well-known attribute"},
    {ErrorCode::update_message, update_error::kAttributeFlagsError, "attribute flags error"},
    {ErrorCode::update_message, update_error::kAttributeLengthError, "attribute length error"},
    {ErrorCode::update_message, update_error::kInvalidOrigin, "invalid origin attribute"},
    {ErrorCode::update_message, update_error::kInvalidNextHop, "invalid next_hop attribute"},
    {ErrorCode::update_message, update_error::kOptionalAttributeError, "optional attribute error"},
    {ErrorCode::update_message, update_error::kInvalidNetworkField, "invalid network field"},
    {ErrorCode::update_message, update_error::kMalformedAsPath, "malformed as_path"},
    {ErrorCode::fsm, 1, "unexpected message in opensent state"},
    {ErrorCode::fsm, 2, "unexpected message in openconfirm state"},
    {ErrorCode::fsm, 3, "unexpected message in established state"},
    {ErrorCode::cease, cease::kMaxPrefixesReached, "maximum number of prefixes reached"},
    {ErrorCode::cease, cease::kAdministrativeShutdown, "administrative shutdown"},
    {ErrorCode::cease, cease::kPeerDeconfigured, "peer de-configured"},
    {ErrorCode::cease, cease::kAdministrativeReset, "administrative reset"},
    {ErrorCode::cease, cease::kConnectionRejected, "connection rejected"},
    {ErrorCode::cease, cease::kOtherConfigurationChange, "other configuration change"},
    {ErrorCode::cease, cease::kConnectionCollisionResolution, "connection collision resolution"},
    {ErrorCode::cease, cease::kOutOfResources, "out of resources"},
    {ErrorCode::cease, 9, "hard reset"},
    {ErrorCode::cease, 10, "bfd down"},
    {ErrorCode::route_refresh, route_refresh_error::kInvalidMessageLength, "invalid message length"},
}};

std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::message_header: return "message header error";
    case ErrorCode::open_message: return "open message error";
    case ErrorCode::update_message: return "update message error";
    case ErrorCode::hold_timer_expired: return "hold timer expired";
    case ErrorCode::fsm: return "finite state machine error";
    case ErrorCode::cease: return "cease";
    case ErrorCode::route_refresh: return "route-refresh message error";
  }
  return "";
}

bool carries_communication(const Notification& n) {
  return n.code == ErrorCode::cease &&
         (n.subcode == cease::kAdministrativeShutdown || n.subcode == cease::kAdministrativeReset);
}

}  // namespace

Notification Notification::make(ErrorCode code, std::uint8_t subcode, std::vector<std::uint8_t> data) {
  return Notification{code, subcode, std::move(data)};
}

Notification Notification::cease_with(std::uint8_t subcode, std::string_view communication) {
  Notification n{ErrorCode::cease, subcode, {}};
  if (communication.empty()) return n;
  const std::string text = internal::utf8_truncate(communication, kMaxCommunicationLength);
  n.data.reserve(1 + text.size());
  n.data.push_back(static_cast<std::uint8_t>(text.size()));
  n.data.insert(n.data.end(), text.begin(), text.end());
  return n;
}

std::optional<std::string> Notification::communication() const {
  if (!carries_communication(*this) || data.empty()) return std::nullopt;
  const std::size_t length = data[0];
  if (length == 0 || length + 1 > data.size()) return std::nullopt;
  std::string text(data.begin() + 1, data.begin() + 1 + static_cast<std::ptrdiff_t>(length));
  if (!internal::is_utf8(text)) return std::nullopt;
  return text;
}

std::string Notification::describe() const {
  const std::string_view code_text = code_name(code);
  std::string text = code_text.empty() ? fmt::format("code {}", static_cast<unsigned>(code)) : std::string(code_text);
  for (const auto& entry : kSubcodeNames) {
    if (entry.code == code && entry.subcode == subcode) return fmt::format("{}/{}", text, entry.name);
  }
  if (subcode != 0) return fmt::format("{}/subcode {}", text, subcode);
  return text;
}

std::vector<std::uint8_t> encode_notification(const Notification& notification) {
  std::vector<std::uint8_t> out;
  // The data is cut rather than overflowing the smallest maximum message size.
  const std::size_t data_size = std::min(notification.data.size(), kMaxMessageSize - kHeaderSize - 2);
  out.reserve(kHeaderSize + 2 + data_size);
  write_header(out, MessageType::notification, 2 + data_size);
  out.push_back(static_cast<std::uint8_t>(notification.code));
  out.push_back(notification.subcode);
  out.insert(out.end(), notification.data.begin(), notification.data.begin() + static_cast<std::ptrdiff_t>(data_size));
  return out;
}

std::expected<Notification, Notification> decode_notification(std::span<const std::uint8_t> body) {
  if (body.size() < 2) {
    const auto length = static_cast<std::uint16_t>(kHeaderSize + body.size());
    return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kBadMessageLength,
                                              {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}));
  }
  return Notification{static_cast<ErrorCode>(body[0]), body[1], std::vector<std::uint8_t>(body.begin() + 2, body.end())};
}

}  // namespace cvbgp::speaker

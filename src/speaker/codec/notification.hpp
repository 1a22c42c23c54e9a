// NOTIFICATION messages: error codes, subcodes, data, and the shutdown
// communication that Cease/Administrative Shutdown and Reset carry.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::speaker {

enum class ErrorCode : std::uint8_t {
  message_header = 1,
  open_message = 2,
  update_message = 3,
  hold_timer_expired = 4,
  fsm = 5,
  cease = 6,
  route_refresh = 7,
};

namespace header_error {
inline constexpr std::uint8_t kConnectionNotSynchronized = 1;
inline constexpr std::uint8_t kBadMessageLength = 2;
inline constexpr std::uint8_t kBadMessageType = 3;
}  // namespace header_error

namespace open_error {
inline constexpr std::uint8_t kUnsupportedVersion = 1;
inline constexpr std::uint8_t kBadPeerAs = 2;
inline constexpr std::uint8_t kBadBgpIdentifier = 3;
inline constexpr std::uint8_t kUnsupportedOptionalParameter = 4;
inline constexpr std::uint8_t kUnacceptableHoldTime = 6;
inline constexpr std::uint8_t kUnsupportedCapability = 7;
}  // namespace open_error

namespace update_error {
inline constexpr std::uint8_t kMalformedAttributeList = 1;
inline constexpr std::uint8_t kUnrecognizedWellKnownAttribute = 2;
inline constexpr std::uint8_t kMissingWellKnownAttribute = 3;
inline constexpr std::uint8_t kAttributeFlagsError = 4;
inline constexpr std::uint8_t kAttributeLengthError = 5;
inline constexpr std::uint8_t kInvalidOrigin = 6;
inline constexpr std::uint8_t kInvalidNextHop = 8;
inline constexpr std::uint8_t kOptionalAttributeError = 9;
inline constexpr std::uint8_t kInvalidNetworkField = 10;
inline constexpr std::uint8_t kMalformedAsPath = 11;
}  // namespace update_error

namespace cease {
inline constexpr std::uint8_t kMaxPrefixesReached = 1;
inline constexpr std::uint8_t kAdministrativeShutdown = 2;
inline constexpr std::uint8_t kPeerDeconfigured = 3;
inline constexpr std::uint8_t kAdministrativeReset = 4;
inline constexpr std::uint8_t kConnectionRejected = 5;
inline constexpr std::uint8_t kOtherConfigurationChange = 6;
inline constexpr std::uint8_t kConnectionCollisionResolution = 7;
inline constexpr std::uint8_t kOutOfResources = 8;
}  // namespace cease

namespace route_refresh_error {
inline constexpr std::uint8_t kInvalidMessageLength = 1;
}  // namespace route_refresh_error

// The longest shutdown communication, in octets of UTF-8.
inline constexpr std::size_t kMaxCommunicationLength = 255;

struct Notification {
  ErrorCode code = ErrorCode::cease;
  std::uint8_t subcode = 0;
  std::vector<std::uint8_t> data;

  static Notification make(ErrorCode code, std::uint8_t subcode, std::vector<std::uint8_t> data = {});
  // Cease with a communication; the text is cut at a character boundary to
  // at most 255 octets and anything that is not UTF-8 is replaced.
  static Notification cease_with(std::uint8_t subcode, std::string_view communication);

  // The communication of Cease/Administrative Shutdown or Reset; nullopt for
  // other notifications, a length past the data or text that is not UTF-8.
  std::optional<std::string> communication() const;
  // "cease/administrative shutdown", "update message error/malformed as_path", ...
  std::string describe() const;

  friend bool operator==(const Notification&, const Notification&) = default;
};

// The whole message, header included.
std::vector<std::uint8_t> encode_notification(const Notification& notification);
// Decodes the body after the 19-byte header. A body shorter than two octets
// is a length error, answered with the returned notification.
std::expected<Notification, Notification> decode_notification(std::span<const std::uint8_t> body);

}  // namespace cvbgp::speaker

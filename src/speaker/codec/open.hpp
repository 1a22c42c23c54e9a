// OPEN messages and what two OPENs negotiate.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "speaker/codec/capabilities.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/notification.hpp"

namespace cvbgp::speaker {

// The 2-octet stand-in for a 4-octet AS number (RFC 6793).
inline constexpr std::uint16_t kAsTrans = 23456;

struct Open {
  std::uint8_t version = 4;
  std::uint16_t my_as = 0;  // 2-octet field; AS_TRANS when the AS needs four
  std::uint16_t hold_time = 90;
  std::uint32_t bgp_id = 0;  // host order
  Capabilities capabilities;

  // An OPEN for `asn`, filling my_as and the 4-octet AS capability.
  static Open make(std::uint32_t asn, std::uint16_t hold_time, std::uint32_t bgp_id, Capabilities capabilities);
  // The 4-octet AS capability when present, else my_as.
  std::uint32_t asn() const;

  friend bool operator==(const Open&, const Open&) = default;
};

// The whole message, header included.
std::vector<std::uint8_t> encode_open(const Open& open);
// Decodes the body after the header. Errors are the NOTIFICATION to send:
// version other than 4, hold time 1 or 2, BGP identifier 0, a malformed
// optional parameter or capability, an optional parameter other than
// capabilities. Unknown capabilities are kept in `other`.
std::expected<Open, Notification> decode_open(std::span<const std::uint8_t> body);

// What a session runs with once both OPENs are known.
struct Negotiated {
  std::vector<Family> families;  // both sides advertised, local order
  bool four_octet_as = false;
  bool route_refresh = false;  // the peer accepts ROUTE-REFRESH
  bool extended_message = false;
  std::size_t max_message_size = 4096;
  std::uint16_t hold_time = 90;  // the smaller; 0 disables keepalives
  std::uint16_t keepalive_time = 30;
};

// A peer that sends no multiprotocol capability gets IPv4 unicast (RFC 4760).
Negotiated negotiate(const Open& local, const Open& remote);

}  // namespace cvbgp::speaker

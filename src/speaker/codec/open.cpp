#include "speaker/codec/open.hpp"

#include <algorithm>

#include "speaker/codec/internal/capability_descriptors.hpp"
#include "speaker/codec/internal/reader.hpp"
#include "speaker/codec/internal/writer.hpp"
#include "speaker/codec/message.hpp"

namespace cvbgp::speaker {
namespace {

constexpr std::uint8_t kCapabilitiesParameter = 2;
// RFC 9072: a parameter length of 255 followed by this type marks 2-octet lengths.
constexpr std::uint8_t kExtendedParametersMarker = 255;

std::unexpected<Notification> open_failure(std::uint8_t subcode, std::vector<std::uint8_t> data = {}) {
  return std::unexpected(Notification::make(ErrorCode::open_message, subcode, std::move(data)));
}

std::expected<void, Notification> decode_capabilities(std::span<const std::uint8_t> value, Capabilities& out) {
  internal::Reader reader(value);
  while (!reader.empty()) {
    std::uint8_t code = 0;
    std::uint8_t length = 0;
    std::span<const std::uint8_t> body;
    if (!reader.u8(code) || !reader.u8(length) || !reader.bytes(length, body)) {
      return open_failure(0);
    }
    if (const auto* descriptor = internal::find_capability(code)) {
      if (!descriptor->decode(body, out)) {
        std::vector<std::uint8_t> data{code, length};
        data.insert(data.end(), body.begin(), body.end());
        return open_failure(0, std::move(data));
      }
    } else {
      out.other.push_back(RawCapability{code, std::vector<std::uint8_t>(body.begin(), body.end())});
    }
  }
  return {};
}

}  // namespace

Open Open::make(std::uint32_t asn, std::uint16_t hold_time, std::uint32_t bgp_id, Capabilities capabilities) {
  Open open;
  open.my_as = asn > 0xFFFF ? kAsTrans : static_cast<std::uint16_t>(asn);
  open.hold_time = hold_time;
  open.bgp_id = bgp_id;
  open.capabilities = std::move(capabilities);
  open.capabilities.four_octet_as = asn;
  return open;
}

std::uint32_t Open::asn() const { return capabilities.four_octet_as.value_or(my_as); }

std::vector<std::uint8_t> encode_open(const Open& open) {
  std::vector<std::uint8_t> caps;
  for (const auto& descriptor : internal::capability_descriptors()) descriptor.encode(open.capabilities, caps);
  for (const auto& raw : open.capabilities.other) {
    internal::put8(caps, raw.code);
    internal::put8(caps, static_cast<std::uint8_t>(raw.value.size()));
    internal::put_bytes(caps, raw.value);
  }
  std::vector<std::uint8_t> params;
  // Capabilities are split into parameters of at most 255 octets each.
  for (std::size_t at = 0; at < caps.size();) {
    std::size_t end = at;
    while (end < caps.size() && end + 2 + caps[end + 1] - at <= 255) end += 2 + caps[end + 1];
    if (end == at) break;  // a single capability above 255 octets cannot be sent
    internal::put8(params, kCapabilitiesParameter);
    internal::put8(params, static_cast<std::uint8_t>(end - at));
    params.insert(params.end(), caps.begin() + static_cast<std::ptrdiff_t>(at),
                  caps.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + 10 + params.size());
  write_header(out, MessageType::open, 10 + params.size());
  internal::put8(out, open.version);
  internal::put16(out, open.my_as);
  internal::put16(out, open.hold_time);
  internal::put32(out, open.bgp_id);
  internal::put8(out, static_cast<std::uint8_t>(std::min<std::size_t>(params.size(), 255)));
  internal::put_bytes(out, params);
  return out;
}

std::expected<Open, Notification> decode_open(std::span<const std::uint8_t> body) {
  internal::Reader reader(body);
  Open open;
  std::uint8_t params_length = 0;
  if (!reader.u8(open.version) || !reader.u16(open.my_as) || !reader.u16(open.hold_time) ||
      !reader.u32(open.bgp_id) || !reader.u8(params_length)) {
    const auto length = static_cast<std::uint16_t>(kHeaderSize + body.size());
    return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kBadMessageLength,
                                              {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}));
  }
  if (open.version != 4) return open_failure(open_error::kUnsupportedVersion, {0, 4});
  if (open.hold_time == 1 || open.hold_time == 2) return open_failure(open_error::kUnacceptableHoldTime);
  if (open.bgp_id == 0) return open_failure(open_error::kBadBgpIdentifier);

  bool extended = false;
  std::size_t total = params_length;
  if (params_length == 255 && reader.remaining() >= 1 && reader.rest()[0] == kExtendedParametersMarker) {
    std::uint8_t marker = 0;
    std::uint16_t extended_length = 0;
    if (!reader.u8(marker) || !reader.u16(extended_length)) return open_failure(0);
    extended = true;
    total = extended_length;
  }
  std::span<const std::uint8_t> params;
  if (!reader.bytes(total, params) || !reader.empty()) return open_failure(0);

  internal::Reader param_reader(params);
  while (!param_reader.empty()) {
    std::uint8_t type = 0;
    std::uint16_t length = 0;
    std::uint8_t short_length = 0;
    const bool ok = param_reader.u8(type) && (extended ? param_reader.u16(length) : param_reader.u8(short_length));
    if (!extended) length = short_length;
    std::span<const std::uint8_t> value;
    if (!ok || !param_reader.bytes(length, value)) return open_failure(0);
    if (type != kCapabilitiesParameter) return open_failure(open_error::kUnsupportedOptionalParameter);
    if (auto decoded = decode_capabilities(value, open.capabilities); !decoded) return std::unexpected(decoded.error());
  }
  return open;
}

Negotiated negotiate(const Open& local, const Open& remote) {
  Negotiated n;
  const auto families_of = [](const Capabilities& caps) {
    return caps.multiprotocol.empty() ? std::vector<Family>{kIpv4Unicast} : caps.multiprotocol;
  };
  const auto remote_families = families_of(remote.capabilities);
  for (const Family family : families_of(local.capabilities)) {
    if (std::find(remote_families.begin(), remote_families.end(), family) != remote_families.end()) {
      n.families.push_back(family);
    }
  }
  n.four_octet_as = local.capabilities.four_octet_as.has_value() && remote.capabilities.four_octet_as.has_value();
  n.route_refresh = remote.capabilities.route_refresh;
  n.extended_message = local.capabilities.extended_message && remote.capabilities.extended_message;
  n.max_message_size = n.extended_message ? kMaxExtendedMessageSize : kMaxMessageSize;
  n.hold_time = std::min(local.hold_time, remote.hold_time);
  n.keepalive_time = static_cast<std::uint16_t>(n.hold_time / 3);
  return n;
}

}  // namespace cvbgp::speaker

// Runs one input through the codec the way the fuzz targets do; shared by
// the libFuzzer entry points and the corpus replay test. False means a
// property broke (encoded output that does not decode again); a crash or
// sanitizer report is the other kind of failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/message.hpp"
#include "speaker/codec/update_builder.hpp"

namespace cvbgp::test {

namespace codec_replay_detail {

using namespace cvbgp::speaker;

inline bool decodes_again(const std::vector<std::uint8_t>& bytes, const CodecOptions& options) {
  std::span<const std::uint8_t> rest(bytes);
  while (!rest.empty()) {
    if (rest.size() < kHeaderSize) return false;
    const std::size_t length = static_cast<std::size_t>(rest[16]) << 8 | rest[17];
    if (length < kHeaderSize || length > rest.size()) return false;
    if (!decode_message(rest.first(length), options)) return false;
    rest = rest.subspan(length);
  }
  return true;
}

inline bool reencode(const Update& update, const CodecOptions& options) {
  UpdateBuilder builder({.four_octet_as = options.four_octet_as, .max_message_size = options.max_message_size});
  (void)update.attributes.format();
  if (!update.treat_as_withdraw) {
    (void)builder.announce(update.attributes, kIpv4Unicast, update.nlri);
    if (update.mp_reach) {
      (void)builder.announce(update.attributes, update.mp_reach->family, update.mp_reach->prefixes);
      (void)builder.announce(update.attributes, update.mp_reach->family, update.mp_reach->flows);
      for (const auto& flow : update.mp_reach->flows) (void)flow.to_string();
    }
  }
  (void)builder.withdraw(kIpv4Unicast, update.withdrawn);
  if (update.mp_unreach) {
    (void)builder.withdraw(update.mp_unreach->family, update.mp_unreach->prefixes);
    (void)builder.withdraw(update.mp_unreach->family, update.mp_unreach->flows);
  }
  return decodes_again(builder.take(), options);
}

}  // namespace codec_replay_detail

// First octet: bit 0 four-octet AS, bit 1 iBGP, bit 2 extended messages,
// bit 3 keep the header length as sent (otherwise it is set to the input's
// size so that inputs reach past the framing). The rest is one message.
inline bool replay_message(const std::uint8_t* data, std::size_t size) {
  using namespace cvbgp::speaker;
  if (size < 1) return true;
  const CodecOptions options{.four_octet_as = (data[0] & 1) != 0,
                             .ibgp = (data[0] & 2) != 0,
                             .max_message_size = (data[0] & 4) != 0 ? kMaxExtendedMessageSize : kMaxMessageSize};
  std::vector<std::uint8_t> message(data + 1, data + size);
  if (!(data[0] & 8) && message.size() >= kHeaderSize && message.size() <= 0xFFFF) {
    message[16] = static_cast<std::uint8_t>(message.size() >> 8);
    message[17] = static_cast<std::uint8_t>(message.size());
  }
  auto decoded = decode_message(message, options);
  if (!decoded) {
    (void)decoded.error().describe();
    return !encode_notification(decoded.error()).empty();
  }
  if (const auto* update = std::get_if<Update>(&*decoded)) return codec_replay_detail::reencode(*update, options);
  if (const auto* open = std::get_if<Open>(&*decoded)) {
    (void)open->capabilities.to_string();
    return codec_replay_detail::decodes_again(encode_open(*open), options);
  }
  if (const auto* notification = std::get_if<Notification>(&*decoded)) (void)notification->communication();
  return true;
}

// First octet: bit 0 IPv6. The rest is FlowSpec NLRI; what decodes must
// encode and decode to the same rule.
inline bool replay_flowspec(const std::uint8_t* data, std::size_t size) {
  using namespace cvbgp::speaker;
  if (size < 1) return true;
  const Afi afi = (data[0] & 1) ? Afi::ipv6 : Afi::ipv4;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  while (!in.empty()) {
    auto nlri = decode_flowspec(afi, in);
    if (!nlri) return true;
    std::vector<std::uint8_t> out;
    if (!encode_flowspec(*nlri, out)) return false;
    std::span<const std::uint8_t> again(out);
    auto back = decode_flowspec(afi, again);
    if (!back || !again.empty() || back->to_string() != nlri->to_string()) return false;
  }
  return true;
}

}  // namespace cvbgp::test

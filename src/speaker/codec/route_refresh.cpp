#include "speaker/codec/route_refresh.hpp"

#include "speaker/codec/internal/writer.hpp"
#include "speaker/codec/message.hpp"

namespace cvbgp::speaker {

std::vector<std::uint8_t> encode_route_refresh(const RouteRefresh& refresh) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + 4);
  write_header(out, MessageType::route_refresh, 4);
  internal::put16(out, static_cast<std::uint16_t>(refresh.family.afi));
  internal::put8(out, refresh.subtype);
  internal::put8(out, static_cast<std::uint8_t>(refresh.family.safi));
  return out;
}

std::expected<RouteRefresh, Notification> decode_route_refresh(std::span<const std::uint8_t> body) {
  if (body.size() != 4) {
    const auto length = static_cast<std::uint16_t>(kHeaderSize + body.size());
    return std::unexpected(Notification::make(ErrorCode::message_header, header_error::kBadMessageLength,
                                              {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}));
  }
  RouteRefresh refresh;
  refresh.family.afi = static_cast<Afi>((body[0] << 8) | body[1]);
  refresh.subtype = body[2];
  refresh.family.safi = static_cast<Safi>(body[3]);
  return refresh;
}

}  // namespace cvbgp::speaker

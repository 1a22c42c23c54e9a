// MP_REACH_NLRI and MP_UNREACH_NLRI (RFC 4760): decoding into the UPDATE.
#pragma once

#include <optional>
#include <span>

#include "speaker/codec/internal/attribute_descriptors.hpp"

namespace cvbgp::speaker::internal {

std::optional<Fault> decode_mp_reach(std::span<const std::uint8_t> value, DecodeContext& ctx);
std::optional<Fault> decode_mp_unreach(std::span<const std::uint8_t> value, DecodeContext& ctx);

// NLRI of `family` until `in` is used up; the reason when malformed.
std::optional<std::string> decode_reach_nlri(Family family, std::span<const std::uint8_t> in, Reach& out);

}  // namespace cvbgp::speaker::internal

// The `asn` query value of the validation routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace cvbgp::api::bgp_ops {

// Plain decimal digits only (no sign, blank or "AS"), at most 4294967295.
std::optional<std::uint32_t> parse_plain_asn(std::string_view text);

}  // namespace cvbgp::api::bgp_ops

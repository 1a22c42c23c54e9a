#include "api/bgp_ops/asn_query.hpp"

#include <limits>

namespace cvbgp::api::bgp_ops {

std::optional<std::uint32_t> parse_plain_asn(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked per digit, so a long run of digits cannot wrap around.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace cvbgp::api::bgp_ops

/*
 * Prepares a search in two steps: normalize_prefix() completes the text, then query_prefix()
 * parses it and picks family and lookup.
 */
#include "api/bgp_ops/prefix_text.hpp"

#include "base/ip.hpp"

namespace cvbgp::api::bgp_ops {

std::string normalize_prefix(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::string out(text);
  if (out.find('/') != std::string::npos) return out;
  out += out.find(':') != std::string::npos ? "/128" : "/32";
  return out;
}

std::optional<QueryPrefix> query_prefix(std::string_view normalized) {
  auto parsed = base::Prefix::parse(normalized);
  if (!parsed) return std::nullopt;
  const bool v6 = parsed->family() == base::Family::v6;
  // The length depends on the family: 2001:db8::/32 is no host prefix, so it looks for more
  // specifics.
  const bool host = parsed->length() == (v6 ? 128 : 32);
  return QueryPrefix{.text = std::string(normalized),
                     .family = v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast,
                     .lookup = host ? speaker::LookupType::covering : speaker::LookupType::more_specific};
}

}  // namespace cvbgp::api::bgp_ops

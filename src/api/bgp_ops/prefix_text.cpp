#include "api/bgp_ops/prefix_text.hpp"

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

speaker::Family prefix_family(std::string_view normalized) {
  return normalized.find(':') != std::string_view::npos ? speaker::kIpv6Unicast : speaker::kIpv4Unicast;
}

speaker::LookupType prefix_lookup_type(std::string_view normalized) {
  return normalized.ends_with("/32") || normalized.ends_with("/128") ? speaker::LookupType::covering
                                                                     : speaker::LookupType::more_specific;
}

}  // namespace cvbgp::api::bgp_ops

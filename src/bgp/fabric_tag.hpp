// The origin tag: the large community the central speaker puts on every
// route received from an edge, naming the edge it came from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cvbgp::bgp {

// 32-bit FNV-1a of the short name's bytes (case kept), modulo 10000. Two
// short names may share a value; nothing depends on them differing.
std::uint32_t edge_community_value(std::string_view short_name);

// "<asn>:1:<value>", such as 65550:1:331 for "abc".
std::string origin_tag(std::uint32_t asn, std::string_view short_name);

}  // namespace cvbgp::bgp

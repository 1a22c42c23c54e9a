// The prefix texts of route searches: what operators type, made into the
// prefix, family and lookup kind the speaker is asked for.
#pragma once

#include <string>
#include <string_view>

#include "speaker/codec/family.hpp"
#include "speaker/path.hpp"

namespace cvbgp::api::bgp_ops {

// Trimmed; a bare address gets "/32", or "/128" when it holds ":". Empty
// stays empty; a text with "/" is kept as it is (the speaker judges it).
std::string normalize_prefix(std::string_view text);
// IPv6 unicast when the text holds ":", else IPv4 unicast.
speaker::Family prefix_family(std::string_view normalized);
// Covering for a host-length text ("/32" or "/128", an IPv6 /32 too), else
// more-specific.
speaker::LookupType prefix_lookup_type(std::string_view normalized);

}  // namespace cvbgp::api::bgp_ops

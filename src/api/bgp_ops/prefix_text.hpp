// The prefix texts of route searches: what operators type, made into the
// prefix, family and lookup kind the speaker is asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "speaker/codec/family.hpp"
#include "speaker/path.hpp"

namespace cvbgp::api::bgp_ops {

// Trimmed; a bare address gets "/32", or "/128" when it holds ":". Empty
// stays empty; a text with "/" is kept as it is.
std::string normalize_prefix(std::string_view text);

// A searched prefix: the text the answer shows, its family and how to look.
struct QueryPrefix {
  std::string text;  // as normalize_prefix() gives it
  speaker::Family family;
  // Covering only for a host prefix of its family (/32 IPv4, /128 IPv6): an
  // address asks what routes it; any shorter prefix asks what lies inside.
  speaker::LookupType lookup;
};

// Null when the normalized text is not an IPv4 or IPv6 prefix, or empty.
std::optional<QueryPrefix> query_prefix(std::string_view normalized);

}  // namespace cvbgp::api::bgp_ops

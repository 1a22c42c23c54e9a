// Prefix NLRI on the wire: a length octet and the prefix bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker::internal {

// Decodes prefixes until `in` is used up; false when a length exceeds the
// family's bits or a prefix runs past the end.
bool decode_prefixes(std::span<const std::uint8_t> in, bool v6, std::vector<PrefixKey>& out);
void encode_prefix(const PrefixKey& prefix, std::vector<std::uint8_t>& out);

}  // namespace cvbgp::speaker::internal

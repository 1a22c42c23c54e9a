#include "speaker/codec/internal/nlri.hpp"

namespace cvbgp::speaker::internal {

bool decode_prefixes(std::span<const std::uint8_t> in, bool v6, std::vector<PrefixKey>& out) {
  const unsigned max = v6 ? 128 : 32;
  // A rough count avoids regrowing for full UPDATEs of /24s.
  out.reserve(out.size() + in.size() / (v6 ? 6 : 4));
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::uint8_t length = in[pos++];
    if (length > max) return false;
    const std::size_t bytes = (length + 7u) / 8u;
    if (bytes > in.size() - pos) return false;
    out.push_back(PrefixKey::from_wire(v6, length, in.data() + pos));
    pos += bytes;
  }
  return true;
}

void encode_prefix(const PrefixKey& prefix, std::vector<std::uint8_t>& out) {
  out.push_back(prefix.length);
  out.insert(out.end(), prefix.bytes.begin(), prefix.bytes.begin() + static_cast<std::ptrdiff_t>(prefix.wire_bytes()));
}

}  // namespace cvbgp::speaker::internal

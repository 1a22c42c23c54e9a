// Locally originated paths: what add_path accepts, in the one form the RIB
// stores.
#pragma once

#include <cstddef>
#include <optional>

#include "base/error.hpp"
#include "speaker/path.hpp"

namespace cvbgp::speaker::rib {

struct NormalizedPath {
  Family family;
  Nlri nlri;
  std::optional<base::IpAddress> next_hop;  // none for FlowSpec
  Attributes attributes;
};

// IPv4/IPv6 unicast and FlowSpec only. Unicast needs a usable next hop of
// the family (IPv4 in NEXT_HOP, IPv6 in the MP next hop); FlowSpec carries
// none and its components must fit the family. ORIGIN defaults to IGP, the
// AS path to empty.
base::Result<NormalizedPath> normalize_local_path(const OriginatedPath& wanted);

}  // namespace cvbgp::speaker::rib

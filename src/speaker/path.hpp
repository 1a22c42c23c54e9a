// Paths as callers add and list them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

// Unicast and multicast NLRI are prefixes, FlowSpec NLRI flow components.
using Nlri = std::variant<PrefixKey, FlowSpecNlri>;

// "192.0.2.0/24", or the flow's text form.
std::string nlri_text(const Nlri& nlri);

// A locally originated path. The attributes carry ORIGIN, the next hop
// (NEXT_HOP for IPv4 unicast, the MP next hop otherwise, none for
// FlowSpec), LOCAL_PREF and the communities.
struct OriginatedPath {
  Family family = kIpv4Unicast;
  Nlri nlri;
  Attributes attributes;
};

enum class TableType : std::uint8_t { global, adj_in };
// more_specific: equal to or inside the query; covering: equal to or containing it.
enum class LookupType : std::uint8_t { exact, more_specific, covering };

struct PathLookup {
  std::string prefix;  // CIDR text
  LookupType type = LookupType::exact;
};

struct ListPathRequest {
  TableType table = TableType::global;
  std::string neighbor;  // the peer of an adj_in listing
  Family family = kIpv4Unicast;
  std::optional<PathLookup> lookup;
  bool include_filtered = false;  // adj_in: paths import policy rejected too
};

struct Path {
  std::shared_ptr<const Attributes> attributes;
  bool best = false;
  bool filtered = false;    // rejected by import policy (adj_in listings)
  std::string source;       // the neighbour it came from; empty for a local path
  std::uint32_t source_asn = 0;
  base::Time learned;
};

struct Destination {
  Nlri nlri;
  std::string prefix;  // nlri_text(nlri)
  std::vector<Path> paths;  // the best path first
};

}  // namespace cvbgp::speaker

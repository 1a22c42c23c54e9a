// What a path becomes when it is sent to one peer: split horizon and route
// reflection decide whether it goes at all, then the attributes are
// rewritten for the kind of session (external, internal, reflected).
#pragma once

#include <cstdint>
#include <optional>

#include "base/ip.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/family.hpp"

namespace cvbgp::speaker {

// Where a path came from.
struct ExportSource {
  bool local = false;  // originated here
  bool ebgp = false;
  bool rr_client = false;
  std::uint32_t router_id = 0;   // the peer's BGP identifier (host order)
  std::uint32_t cluster_id = 0;  // the peer's cluster when it is a client
};

// Where a path goes.
struct ExportTarget {
  bool ebgp = false;
  bool rr_client = false;
  std::uint32_t cluster_id = 0;
  std::uint32_t local_asn = 0;
  // Next hop self: the session's local address, for IPv6 families over an
  // IPv4 session its IPv4-mapped form.
  base::IpAddress self_v4;
  base::IpAddress self_v6;

  friend bool operator==(const ExportTarget&, const ExportTarget&) = default;
};

// Split horizon for iBGP; with reflection a client's path goes to everyone,
// a non-client's to clients only. Paths from eBGP and local ones go to all.
bool may_advertise(const ExportSource& source, const ExportTarget& target);

// The attributes sent, or nullopt when NO_ADVERTISE / NO_EXPORT forbid it.
// External: our AS prepended, next hop self, no LOCAL_PREF, no MED learned
// from another AS, no reflection attributes. Internal: next hop kept,
// LOCAL_PREF present; reflected paths get ORIGINATOR_ID and our cluster id
// in front of CLUSTER_LIST.
std::optional<Attributes> export_attributes(const Attributes& in, Family family, const ExportSource& source,
                                            const ExportTarget& target);

// The next hop of `family` carried by `attributes`, if any.
std::optional<base::IpAddress> family_next_hop(const Attributes& attributes, Family family);

}  // namespace cvbgp::speaker

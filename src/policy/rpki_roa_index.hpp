// The ROAs of one feed, indexed for route origin validation (RFC 6811).
//
// A prefix tree: the distinct ROA prefixes of each family sorted by network
// and length, each linked to its nearest covering prefix. Validating a route
// is one binary search and a walk up the covering prefixes. Immutable once
// built; safe to read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/ip.hpp"
#include "policy/rpki_roa.hpp"
#include "policy/rpki_validation_result.hpp"

namespace cvbgp::policy {

class RoaIndex {
 public:
  RoaIndex() = default;
  // Parses each prefix once. ROAs whose prefix does not parse are counted but
  // cannot cover anything.
  static RoaIndex build(std::span<const ROA> roas);

  // Valid when a covering ROA names `origin` (never AS 0) and allows the
  // route's length (its max length, or its own length when it has none);
  // invalid when ROAs cover the route but none matches; not-found otherwise.
  ValidationResult validate(const base::Prefix& route, std::uint32_t origin) const;

  std::size_t roa_count() const { return roa_count_; }
  std::size_t prefix_count() const { return v4_.size() + v6_.size(); }

 private:
  using Key = unsigned __int128;  // the network, left-aligned in 128 bits

  struct Authorisation {
    std::uint32_t asn;
    std::uint8_t max_length;
  };
  struct Node {
    Key network;
    std::int32_t parent;  // nearest covering node, -1 at a root
    std::uint32_t first;  // range in auths_
    std::uint32_t count;
    std::uint8_t length;
  };

  static Key key_of(const base::IpAddress& a);
  static bool covers(const Node& n, Key network, int length);

  std::vector<Node> v4_;
  std::vector<Node> v6_;
  std::vector<Authorisation> auths_;
  std::size_t roa_count_ = 0;
};

}  // namespace cvbgp::policy

// A large router intent for benchmarks: many customers with long import
// lists and 20 upstreams.
#pragma once

#include <fmt/format.h>

#include "routerbgp/intent.hpp"

namespace cvbgp::routerbgp {

// `customers` customers of `imports` IPv4 prefixes each, and 20 upstreams.
inline Intent large_intent(int customers, int imports) {
  Intent i{.local_asn = 64500};
  for (int u = 0; u < 20; ++u) {
    i.upstreams.push_back({.name = fmt::format("Transit {}", u), .policy_name = fmt::format("TRANSIT-{}", u),
                           .peer_asn = 64600u + u, .neighbor_v4 = fmt::format("192.0.2.{}", u + 1),
                           .neighbor_v6 = fmt::format("2001:db8::{:x}", u + 1),
                           .prepends = {{fmt::format("PREPEND-{}", u), "^64600 .*$", 2}}, .enabled_v4 = true,
                           .enabled_v6 = true});
  }
  for (int c = 0; c < customers; ++c) {
    Peer p{.name = fmt::format("Customer {}", c), .kind = "customer", .asn = 65000u + c,
           .neighbors_v4 = {fmt::format("10.{}.{}.1", c / 256, c % 256)}, .md5 = "key", .enabled = true};
    for (int n = 0; n < imports; ++n)
      p.import_v4.push_back({.prefix = fmt::format("100.{}.{}.0/24", (c * imports + n) / 256 % 256, n % 256)});
    i.peers.push_back(std::move(p));
  }
  return i;
}

}  // namespace cvbgp::routerbgp

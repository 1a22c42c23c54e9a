// The two table listings behind the route answers, both bounded by their
// caller: the speaker stops walking once the caller has what it takes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "bgp/route.hpp"
#include "speaker/control.hpp"

namespace cvbgp::api::bgp_ops {

// The global table of `family`, the whole of it when `prefix` is empty.
// Stops taking destinations once `limit` routes are held, a destination's
// paths taken together, so it can end a few above; a limit of 0 or less
// gives nothing without asking the speaker.
base::Result<std::vector<bgp::Route>> list_rib_routes_with_type(speaker::Control& speaker, const base::Context& ctx,
                                                                speaker::Family family, std::string_view prefix,
                                                                std::int64_t limit, speaker::LookupType type);

// One neighbour's received table, paths import policy rejected included,
// each route with `peer_ip` set to `neighbor`. Hands each route to `take`
// until it returns false.
using RouteTaker = std::function<bool(bgp::Route&&)>;
base::Result<void> list_adj_rib_in_routes(speaker::Control& speaker, const base::Context& ctx,
                                          speaker::Family family, std::string_view prefix,
                                          std::string_view neighbor, speaker::LookupType type,
                                          const RouteTaker& take);

}  // namespace cvbgp::api::bgp_ops

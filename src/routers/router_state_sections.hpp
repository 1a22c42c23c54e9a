// The router stores' sections of the central state file: "routers" (the
// inventory, a list of records) and "router_bgp" (the BGP intents, text the
// store encodes and parses itself). The admin server adds them to its file.
#pragma once

#include <memory>

#include "routers/router_bgp_store.hpp"
#include "routers/router_store.hpp"
#include "store/state_section.hpp"

namespace cvbgp::routers {

// Both refer to their store, which must outlive the section.
std::unique_ptr<store::StateSection> routers_state_section(RouterStore& routers);
std::unique_ptr<store::StateSection> router_bgp_state_section(RouterBGPStore& intents);

}  // namespace cvbgp::routers

// The policy-rule catalogue handed to the BGP server: after a rule changes
// and once after the start-up's state load.
#pragma once

#include "policy/policy_engine.hpp"

namespace cvbgp::bgp {

class Server;

// Hands every rule of `engine` to `bgp`; a failure is logged
// ("Failed to apply policy rules") and never reaches the caller.
void apply_policy_catalogue(const policy::PolicyEngine& engine, Server& bgp);

}  // namespace cvbgp::bgp

// Firewall terms read from a live router.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "junos/firewall.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

// The address-matching terms of the set form of "firewall"; the router
// connection's error unchanged.
base::Result<std::vector<FirewallFilterTerm>> get_firewall_terms(CommandRunner& router);

}  // namespace cvbgp::junos

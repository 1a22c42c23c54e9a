// IS-IS state and loopback addressing read from a live router. Each returns
// the router connection's error unchanged and no records.
#pragma once

#include <vector>

#include "base/error.hpp"
#include "junos/isis.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

// "show isis adjacency".
base::Result<std::vector<ISISAdjacency>> get_isis_adjacencies(CommandRunner& router);
// "show isis interface".
base::Result<std::vector<ISISInterface>> get_isis_interfaces(CommandRunner& router);
// The set form of "interfaces lo0".
base::Result<LoopbackISO> get_loopback_iso(CommandRunner& router);

}  // namespace cvbgp::junos

// The hand-off switch end of a backbone wave: a VLAN of its own carrying the
// wave from the carrier's port to the router's port. Pure: returns lines only.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "junos/backbone.hpp"

namespace cvbgp::junos {

// 10 lines: the VLAN "cv-wave-<code>", then the wave-facing and the
// router-facing port as access ports of it. An empty description means
// "CV backbone wave <code>"; the VLAN must lie in 1-4094.
base::Result<Lines> generate_wave_switch_config(std::string_view code, std::string_view description,
                                                std::string_view wave_port, std::string_view router_port, int vlan);

}  // namespace cvbgp::junos

// Reading a wave's health from what one end router shows: the interface's
// terse listing, the IS-IS adjacencies and the BGP summary. Pure.
#pragma once

#include <string_view>

#include "api/waves/wave_record.hpp"

namespace cvbgp::api {

// The advice stored with a "zombie" wave.
inline constexpr std::string_view kWaveZombieAdvice =
    "backbone iBGP established without IS-IS over the wave \u2014 remove backup loopback reachability (static "
    "route / BGP-learned /32) so a fiber cut fails closed";

// A BGP summary's counts column of an established peer: four "/"-separated
// runs of digits (active/received/accepted/damped).
bool is_rib_counts(std::string_view field);

// State and the three flags of a wave seen from one end: "up", "zombie"
// (iBGP to the far loopback without IS-IS over the wave), "degraded" (the
// interface up), else "down". An empty `far_loopback` needs no iBGP and
// leaves the BGP text unread. Times, `checked_via` and errors other than the
// zombie's advice are the caller's.
WaveHealth eval_wave_probe(std::string_view interface, std::string_view far_loopback, std::string_view interface_text,
                           std::string_view isis_text, std::string_view bgp_text);

}  // namespace cvbgp::api

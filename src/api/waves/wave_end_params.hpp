// What the wave generators are fed for one end of a wave: the generator's
// parameters (the far end's loopback and POP, the daemon's AS number and wave
// local preference) and the inventory record of the end's device.
//
// Services, not routes: the turn-ups, the health check and the deployer's
// wave workflow share them.
#pragma once

#include <cstdint>

#include "api/waves/wave_record.hpp"
#include "controlplane/wave.hpp"
#include "junos/wave_config.hpp"
#include "routers/router_store.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

// The end that `end` faces: the remote end, or the local one when `end` is
// the remote end (its POP equals the remote POP without regard to case).
const controlplane::WaveEnd& wave_far_end(const controlplane::Wave& w, const controlplane::WaveEnd& end);

// The generator's input for `end` of `w`: interface, address and loopbacks
// from the ends, metric, MPLS mode and description from the wave, `local_asn`
// and `wave_local_pref` from the BGP server; the IS-IS area left to the
// generator's default.
junos::WaveEndParams wave_end_params(const controlplane::Wave& w, const controlplane::WaveEnd& end,
                                     std::uint32_t local_asn, std::uint32_t wave_local_pref);
// The same with the AS number and the wave local preference of `bgp`.
junos::WaveEndParams wave_end_params(const bgp::Server& bgp, const controlplane::Wave& w,
                                     const controlplane::WaveEnd& end);

// The inventory record whose host is `host`, exactly as text; null for an
// empty host or none. Several records of one host: the onboarded one with a
// key (the lowest id among those), else the lowest id, with a warning that
// names them.
routers::RouterRecord wave_device(const routers::RouterStore& store, std::string_view host);

}  // namespace cvbgp::api

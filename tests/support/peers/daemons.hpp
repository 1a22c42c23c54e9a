// The four launchers behind peers::start().
#pragma once

#include <memory>

#include "support/peers/peer_daemon.hpp"

namespace cvbgp::test::peers {

std::unique_ptr<PeerDaemon> start_bird(DaemonConfig config);
std::unique_ptr<PeerDaemon> start_frr(DaemonConfig config);
std::unique_ptr<PeerDaemon> start_gobgp(DaemonConfig config);
std::unique_ptr<PeerDaemon> start_exabgp(DaemonConfig config);

}  // namespace cvbgp::test::peers

// The BGP server as start-up builds it from the configuration.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "bgp/server.hpp"
#include "config/config.hpp"

namespace cvbgp::cmd {

// What the run modes drive.
using BgpRuntime = bgp::Server;

bgp::ServerConfig bgp_server_config(const config::Config& c);

// The speaker started and the server around it ("starting BGP: ..." on a refusal).
base::Result<std::shared_ptr<bgp::Server>> start_bgp(const config::Config& c);

}  // namespace cvbgp::cmd

// Whether a router still answers after a change: a TCP connect-and-close
// probe of its SSH port, and a login that gets CLI output.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

// Port 0 means 22; a timeout of zero or less means 5 s. Blocking (DNS and
// connect): run it on the worker pool. Error "tcp ping <address>: <cause>".
base::Result<void> ping_tcp(std::string_view host, int port, std::chrono::milliseconds timeout);

// "show system uptime" answers with some text; otherwise the client's error
// or "router authenticated but returned no CLI output".
base::Result<void> verify_reachable(CommandRunner& router);

}  // namespace cvbgp::junos

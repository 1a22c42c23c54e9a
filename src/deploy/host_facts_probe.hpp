// The one command that learns what an installation target is, and the
// reading of its "key=value" answer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"
#include "deploy/deployment.hpp"

namespace cvbgp::deploy {

// Nine fragments joined by "; ", the last one "true" so the script as a
// whole succeeds. "ip=" is the first IPv4 address of `hostname -I`.
std::string fact_probe_command();

// Reads the probe's output. Fails with the primary-IP error when "ip" is
// missing, empty or not an IPv4 address (it becomes the edge's router id),
// then with the systemd error when "systemd" is missing.
base::Result<HostFacts> parse_host_facts(std::string_view output, base::Time checked_at);

}  // namespace cvbgp::deploy

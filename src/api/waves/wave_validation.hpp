// The check of a wave definition from an operator or the deployer.
#pragma once

#include "base/error.hpp"
#include "controlplane/wave.hpp"

namespace cvbgp::api {

// Normalises `w` in place (code and POPs trimmed and lower-cased, defaults
// for name, status, capacity, metric and MPLS mode) and checks it; the first
// failure is the error. Addresses are not checked against the pools.
base::Result<void> validate_wave(controlplane::Wave& w);

}  // namespace cvbgp::api

// Our speaker set up as the benchmark's reflector, shared by the rr_speaker
// program and the in-process reflector of the smoke test.
#pragma once

#include "base/error.hpp"
#include "speaker/control.hpp"
#include "speaker/speaker.hpp"
#include "support/peers/rr/reflector.hpp"

namespace cvbgp::test::rr {

speaker::GlobalConfig speaker_global_config(const ReflectorConfig& config);
// Every client, route-reflector client and passive.
base::Result<void> add_reflector_clients(speaker::Control& control, const ReflectorConfig& config);
// The marking policy on the global import, then a soft reset in and out of every client.
base::Result<void> mark_and_soft_reset(speaker::Control& control, const ReflectorConfig& config);

}  // namespace cvbgp::test::rr

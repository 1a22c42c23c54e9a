// The version and build time, fixed when the executable is built.
#pragma once

#include <string_view>

namespace cvbgp::cmd {

std::string_view version();
std::string_view build_time();
// The Ed25519 release key built in with -DCVBGP_RELEASE_PUBKEY=<file> (PEM);
// empty without one.
std::string_view release_public_key();

}  // namespace cvbgp::cmd

// The keys of the configuration file that hold secrets, and the check that
// keeps a secret from being copied into another key of a posted text.
#pragma once

#include <array>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::config {

// Dotted paths, matched without regard to case.
inline constexpr std::array<std::string_view, 7> kSecretKeys = {
    "oauth.client_secret", "oauth.session_key_prefix", "control_plane.secret", "tavrin.api_key",
    "edge.central_secret", "edge.mx204_ssh.password", "edge.mx204_snmp.community"};

inline constexpr std::string_view kSecretAnchorRefused = "a secret can't be anchored or aliased";

// Fails with kSecretAnchorRefused when a secret's value carries an anchor
// (or lies inside an anchored list or map) or is reached through an alias:
// either would let a masked value, once restored, show under another key.
// A text that is no YAML passes; the loader says what is wrong with it.
base::Result<void> check_secret_anchors(std::string_view text);

}  // namespace cvbgp::config

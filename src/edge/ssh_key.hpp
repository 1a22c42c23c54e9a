// The key of a read-only monitoring user "cv-bgp" on the POP's local router,
// with the Junos text that installs it. The edge only hands it out.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::edge {

struct SSHKeyPair {
  std::string private_key_path;
  std::string public_key;
  std::string junos_config;
};

void to_json(base::Json& j, const SSHKeyPair& pair);

// The 15-line text pasted on the router (no line feed after the last line).
std::string backbone_key_junos_text(std::string_view short_name, std::string_view public_key);

// Writes "<key_dir>/cv-bgp-<short name in lower case>.key", replacing an
// older key. The short name must be a plain word (letters, digits, . _ -).
// Blocking: run it on a worker pool.
base::Result<SSHKeyPair> generate_ssh_key(std::string_view key_dir, std::string_view short_name);

}  // namespace cvbgp::edge

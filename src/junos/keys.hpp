// A router's management key pair: RSA 4096, the private key as PKCS#1 PEM in
// the key directory (directory 0700, file 0600), the public key in
// authorized-keys form, and the onboarding text that installs it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace cvbgp::junos {

struct RouterKeyPair {
  std::string private_key_path;
  std::string public_key;  // "ssh-rsa <base64>", no comment, no line end
  std::string junos_config;
  std::string username;  // always "cv-bgp"
};

void to_json(base::Json& j, const RouterKeyPair& pair);

// Writes "<key_dir>/router-<id in lower case>.key", replacing an older key of
// that router; missing directories are created with mode 0700. The router id
// must be a plain file-name word (letters, digits, . _ -), so it can't name
// a path outside the key directory. Blocking (key generation and file
// writes): run it on the worker pool.
base::Result<RouterKeyPair> generate_router_key(std::string_view key_dir, std::string_view router_id,
                                                std::string_view router_name);

}  // namespace cvbgp::junos

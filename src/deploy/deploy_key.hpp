// The key pair made for one deployment: Ed25519, the private key in the
// OpenSSH private-key format (unencrypted, with its comment inside, so
// `ssh-keygen -l -f` names the deployment) and the authorized-keys line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::deploy {

struct DeployKey {
  std::string private_pem;  // "-----BEGIN OPENSSH PRIVATE KEY-----" ... with a final line feed
  std::string public_line;  // "ssh-ed25519 <base64> <comment>"
};

// Fresh key material from the system's random source. Failures name the
// step: "generate key: ...", "marshal private key: ...", "convert public key: ...".
base::Result<DeployKey> make_deploy_key(std::string_view comment);

}  // namespace cvbgp::deploy

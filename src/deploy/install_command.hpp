// The shell line an operator runs as the deployment's user on the target
// host: it authorises the deployment's public key and touches nothing else.
#pragma once

#include <string>

#include "deploy/deployment.hpp"

namespace cvbgp::deploy {

// "/root" for root, else "/home/<user>".
std::string home_dir(const Deployment& d);

// mkdir -p HOME/.ssh && chmod 700 HOME/.ssh && echo 'KEY' >> HOME/.ssh/authorized_keys
// && chmod 600 HOME/.ssh/authorized_keys, with HOME and KEY shell-quoted.
std::string install_command(const Deployment& d);

}  // namespace cvbgp::deploy

// Getting a router ready for management: the onboarding text an operator
// pastes, the same changes as configuration lines, and the one-time password
// login that installs the management key.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

// The login the system manages routers with.
inline constexpr std::string_view kManagementUser = "cv-bgp";

// The 24-line text of comments and commands, without a final newline. Line
// breaks and control characters in the router name become spaces, so the
// name stays inside its comment line.
std::string onboarding_text(std::string_view router_name, std::string_view user, std::string_view public_key);

// The four configuration lines: the user with class super-user, its key,
// NETCONF over SSH, SSH protocol version 2. User and key are checked first.
base::Result<std::vector<std::string>> onboarding_commands(std::string_view user, std::string_view public_key);

// "configure", the four lines, "commit", "exit", each ended by a newline.
base::Result<std::string> install_key_script(std::string_view user, std::string_view public_key);

struct KeyInstall {
  std::string host;
  int port = 22;           // 0 means 22
  std::string login_user;  // empty means "cv-bgp"
  std::string password;
  std::string new_user;
  std::string public_key;
  // When set, the password is only sent to a router presenting this host key.
  std::string host_key_fp;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
};

struct KeyInstallResult {
  Reply reply;              // the router's output; an error when it did not take the key
  std::string host_key_fp;  // what the router presented, when the connection got that far
};

// Logs in once with the password, runs the install script (through "cli" for
// root) and examines the answer: a failed commit is "router rejected config:
// <line>" and the candidate is discarded. Blocking: run it on the worker pool.
KeyInstallResult install_management_key(const KeyInstall& request);

}  // namespace cvbgp::junos

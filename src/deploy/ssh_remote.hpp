// Remote commands over one SSH connection of junos::Client. Files are
// written under "umask 077"; a login other than root runs each command as
// "sudo -n sh -c '<command>'", so sudo never waits for a password.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "deploy/remote.hpp"
#include "junos/client.hpp"

namespace cvbgp::deploy {

// The command as it is sent for `user`.
std::string command_for_user(std::string_view user, std::string_view command);

class SshRemote : public Remote {
 public:
  SshRemote(std::unique_ptr<junos::Client> client, std::string user);

  RemoteRun run(std::string_view command, std::chrono::milliseconds timeout) override;
  base::Result<void> push(std::string_view content, std::string_view path, std::string_view mode,
                          std::chrono::milliseconds timeout) override;

 private:
  std::unique_ptr<junos::Client> client_;
  std::string user_;
};

}  // namespace cvbgp::deploy

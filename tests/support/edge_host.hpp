// A bare Linux host to install an edge into, for the deployment tests:
// Debian's sshd on the case's loopback address 2 (and [::1]) at the case's
// port 3 (support/loopback.hpp) with its own host key, in a private mount namespace where temporary folders lie over
// /opt, /root, /etc/systemd/system and /var/log. The sessions find fake
// `systemctl`, `journalctl` and `hostname` first on their PATH:
//
// - systemctl: daemon-reload and enable succeed; restart runs the unit's
//   ExecStart under a loop that starts it again when it exits (pid files in
//   the host's state folder); is-active prints active/inactive (--quiet:
//   status only); stop ends it;
// - journalctl -u UNIT -n N: the last N lines the service wrote;
// - hostname: a name; hostname -I: the host's address.
//
//   CaseLoopback loop{LoopbackNet::kDeployHostFullRun};
//   EdgeHost host(loop);
//   if (auto why = EdgeHost::unavailable(); !why.empty()) GTEST_SKIP() << why;
//   ASSERT_TRUE(host.start()) << host.log();
//   host.run(install_command(deployment));     // as root, inside the host
//   host.path("/opt/cv-bgp/cv-bgp");            // the same file, seen from the test
//
// sshd and every service it started are stopped by their PIDs when the host
// goes away.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/loopback.hpp"
#include "support/process.hpp"

namespace cvbgp::test {

class EdgeHost {
 public:
  explicit EdgeHost(const CaseLoopback& loop);
  ~EdgeHost();
  EdgeHost(const EdgeHost&) = delete;
  EdgeHost& operator=(const EdgeHost&) = delete;

  // Why a host can't run here (no sshd, no mount namespaces, not root);
  // empty when it can.
  static std::string unavailable();
  // sshd alone: a peer program, which CI must not skip for (require_program.hpp).
  static bool sshd_installed();

  // Starts sshd and waits until it accepts connections; false with the
  // reason in log().
  bool start();
  // Gives sshd a new host key and starts it again on the same port.
  bool new_host_key();
  // The services started so far and then sshd, by PID.
  void stop();

  const std::string& address() const { return address_; }  // the case's address 2
  std::uint16_t port() const { return port_; }
  // "SHA256:..." of the current host key.
  std::string host_key_fingerprint() const;
  // What the host answers to `hostname`.
  std::string hostname() const;

  // Runs `command` with /bin/sh as root inside the host; the exit status.
  int run(const std::string& command, std::string* output = nullptr) const;
  // Where a path inside the host lies for the test: "/opt/x" is in the
  // temporary folder over /opt.
  std::string path(const std::string& inside) const;
  // Environment that the fake service manager gives the services it starts
  // from now on.
  void set_service_env(const std::map<std::string, std::string>& env) const;

  // sshd's log and what each service wrote.
  std::string log() const;

 private:
  bool start_sshd();
  bool fail(std::string reason);

  std::string address_;
  std::string name_;
  std::uint16_t port_ = 0;
  TempDir dir_;
  std::unique_ptr<Process> sshd_;
  std::string sshd_log_;  // what stopped sshd instances wrote
  std::string reason_;
};

}  // namespace cvbgp::test

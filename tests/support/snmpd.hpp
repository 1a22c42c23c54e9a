// Debian's snmpd as the local router's SNMP agent: foreground, its own
// configuration only (-C -c), on 127.x.y.z and a UDP port of the test case
// (or one the kernel picks), no MIB files, its persistent files in its own
// folder; stopped by its PID.
//
//   Snmpd agent({.address = loop.address(2), .port = loop.port(0), .community = "mon", .source = "127.0.0.1"});
//   ASSERT_TRUE(agent.start()) << agent.log();
//   agent.stop();  // and start() again on the same port
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/process.hpp"

namespace cvbgp::test {

struct SnmpdOptions {
  std::string address = "127.0.0.1";
  // A fixed port of the test case; 0: the kernel picks one on the first
  // start, read back from the agent's socket.
  std::uint16_t port = 0;
  std::string community = "cvbgp-test";
  std::string sys_name = "mx204-test";
  bool with_sys_name = true;  // false: the view holds sysUpTime alone
  // The requests' source address that is answered; empty: `address`. A
  // client on loopback sends from 127.0.0.1 to any other 127.0.x.y.
  std::string source;
};

class Snmpd {
 public:
  explicit Snmpd(SnmpdOptions options) : options_(std::move(options)), port_(options_.port) {}
  ~Snmpd() { stop(); }

  static bool available() { return ::access("/usr/sbin/snmpd", X_OK) == 0; }

  const std::string& address() const { return options_.address; }
  std::uint16_t port() const { return port_; }
  const std::string& community() const { return options_.community; }
  int pid() const { return process_ ? process_->pid() : -1; }

  // Starts (again) and waits for the agent's start line. A restart keeps the
  // port of the first start, which others were told.
  bool start() {
    stop();
    const auto conf = dir_.write("snmpd.conf", config_text());
    process_ = std::make_unique<Process>(
        Process::Options{.args = {"/usr/sbin/snmpd", "-f", "-C", "-c", conf, "-Lo", "-M", dir_.path(), "-m", "", "-p",
                                  dir_.file("snmpd.pid"), fmt::format("udp:{}:{}", options_.address, port_)},
                         .env = {{"SNMP_PERSISTENT_DIR", dir_.path()}, {"MIBS", ""}, {"MIBDIRS", dir_.path()}}});
    if (!process_->wait_for_output("NET-SNMP version", kStartWait)) return false;
    if (port_ == 0) port_ = bound_udp_port(process_->pid());
    if (port_ == 0) {
      log_ += "snmpd: no bound UDP port found for pid " + std::to_string(process_->pid()) + "\n";
      return false;
    }
    return true;
  }

  // SIGTERM by PID, then waits for the exit.
  void stop() {
    if (!process_) return;
    log_ += process_->out() + process_->err();
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
    process_.reset();
  }

  std::string log() const { return log_ + (process_ ? process_->out() + process_->err() : std::string()); }

 private:
  // The local port of the process's IPv4 UDP socket: its socket inodes from
  // /proc/<pid>/fd matched against /proc/<pid>/net/udp; 0 when none.
  static std::uint16_t bound_udp_port(int pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    std::string inodes = " ";
    for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec)) {
      const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with("socket:[") && target.ends_with("]"))
        inodes += target.substr(8, target.size() - 9) + " ";
    }
    std::ifstream udp(proc / "net" / "udp");
    std::string line;
    std::getline(udp, line);  // the heading
    while (std::getline(udp, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const auto colon = local.find(':');
      if (colon == std::string::npos || inodes.find(" " + inode + " ") == std::string::npos) continue;
      return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
  }

  std::string config_text() const {
    // sysUpTime.0 always; sysName.0 only when asked for.
    std::string view = "view cvbgpview included .1.3.6.1.2.1.1.3\n";
    if (options_.with_sys_name) view += "view cvbgpview included .1.3.6.1.2.1.1.5\n";
    return fmt::format(
        "{0}"
        "rocommunity {1} {2} -V cvbgpview\n"
        "sysName {3}\n"
        "sysLocation loopback\n"
        "sysContact tests\n"
        "sysServices 72\n",
        view, options_.community, options_.source.empty() ? options_.address : options_.source, options_.sys_name);
  }

  SnmpdOptions options_;
  std::uint16_t port_;
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string log_;
};

}  // namespace cvbgp::test

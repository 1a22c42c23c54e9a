// Debian's snmpd as the local router's SNMP agent: foreground, its own
// configuration only (-C -c), on 127.0.x.y and a free UDP port, no MIB
// files, its persistent files in its own folder; stopped by its PID.
//
//   Snmpd agent({.address = "127.0.0.1", .community = "mon", .sys_name = "mx204-test"});
//   ASSERT_TRUE(agent.start()) << agent.log();
//   agent.stop();  // and start() again on the same port
#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include "support/process.hpp"

namespace cvbgp::test {

struct SnmpdOptions {
  std::string address = "127.0.0.1";
  std::string community = "cvbgp-test";
  std::string sys_name = "mx204-test";
  bool with_sys_name = true;  // false: the view holds sysUpTime alone
  // The requests' source address that is answered; empty: `address`. A
  // client on loopback sends from 127.0.0.1 to any other 127.0.x.y.
  std::string source;
};

class Snmpd {
 public:
  explicit Snmpd(SnmpdOptions options) : options_(std::move(options)), port_(snmpd_free_port(options_.address)) {}
  ~Snmpd() { stop(); }

  static bool available() { return ::access("/usr/sbin/snmpd", X_OK) == 0; }

  const std::string& address() const { return options_.address; }
  std::uint16_t port() const { return port_; }
  const std::string& community() const { return options_.community; }
  int pid() const { return process_ ? process_->pid() : -1; }

  // Starts (again) and waits for the agent's start line. The probed port can
  // be taken by another test before the agent binds it: a first start then
  // moves to another port; a restart keeps its port, which others were told.
  bool start() {
    for (int attempt = 0;; ++attempt) {
      stop();
      const auto conf = dir_.write("snmpd.conf", config_text());
      process_ = std::make_unique<Process>(
          Process::Options{.args = {"/usr/sbin/snmpd", "-f", "-C", "-c", conf, "-Lo", "-M", dir_.path(), "-m", "", "-p",
                                    dir_.file("snmpd.pid"), fmt::format("udp:{}:{}", options_.address, port_)},
                           .env = {{"SNMP_PERSISTENT_DIR", dir_.path()}, {"MIBS", ""}, {"MIBDIRS", dir_.path()}}});
      if (process_->wait_for_output("NET-SNMP version", kStartWait)) {
        started_once_ = true;
        return true;
      }
      const bool port_taken =
          (process_->out() + process_->err()).find("Error opening specified endpoint") != std::string::npos;
      if (started_once_ || !port_taken || attempt == 4) return false;
      port_ = snmpd_free_port(options_.address);
    }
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
  // Below the ephemeral range, as support/free_port.hpp picks TCP ports.
  static std::uint16_t snmpd_free_port(const std::string& address) {
    namespace ip = boost::asio::ip;
    thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    std::uniform_int_distribution<int> pick(20000, 29000);
    boost::asio::io_context io;
    for (int attempt = 0; attempt < 500; ++attempt) {
      const auto port = static_cast<std::uint16_t>(pick(rng));
      boost::system::error_code ec;
      ip::udp::socket s(io);
      s.open(ip::udp::v4(), ec);
      if (!ec) s.bind({ip::make_address(address), port}, ec);
      if (!ec) return port;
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
  bool started_once_ = false;
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::string log_;
};

}  // namespace cvbgp::test

// SSH access to one Junos router: one connection, one SSH session (channel)
// per command.
//
//   junos::Client client({.host = "192.0.2.1", .username = "cv-bgp", .key_path = path, .host_key_fp = pinned});
//   auto reply = client.run_command("show version");
//   store(client.host_key_fp());  // pinned at first contact
//
// Blocking: run it on the worker pool, never on an I/O thread. A client
// belongs to one task at a time; sessions run one after another.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct ClientConfig {
  std::string host;
  int port = 22;  // 0 means 22
  std::string username;
  std::string password;  // empty: no password login
  std::string key_path;  // empty: no key login
  // "SHA256:<unpadded base64>"; empty trusts the first key and records it.
  std::string host_key_fp;
  // When set, decides on the presented key's fingerprint instead of the
  // `host_key_fp` comparison, before any login is sent; an error refuses
  // the host with its message.
  std::function<base::Result<void>(const std::string& presented)> check_host_key;
  // TCP connect and SSH handshake, and each step of the login.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // One command, from opening its session to its exit status.
  std::chrono::milliseconds command_timeout = std::chrono::minutes(5);
};

// Everything one remote command gave back.
struct Execution {
  std::string out;
  std::string err;
  std::optional<int> exit_status;  // none: the session ended without one
  bool timed_out = false;
};

class Client : public CommandRunner {
 public:
  explicit Client(ClientConfig config);
  ~Client() override;
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  const ClientConfig& config() const { return config_; }
  const std::string& host_key_fp() const { return config_.host_key_fp; }
  // The fingerprint the host showed at the last connect, also when the
  // login failed afterwards; empty before the key exchange.
  const std::string& presented_host_key_fp() const { return presented_fp_; }
  bool connected() const;
  // For the commands still to run on this client.
  void set_command_timeout(std::chrono::milliseconds timeout) { config_.command_timeout = timeout; }

  // Opens the connection; call only when not connected.
  base::Result<void> connect();
  // Runs `command` in a new session. An error when the run failed (non-zero
  // exit, or no exit status) with text on standard error, or timed out.
  Reply run_command(std::string_view command) override;
  // A multi-line CLI script: as "root" (whose login shell is not the CLI)
  // "cli" runs with the script on standard input; other users send it as
  // the remote command.
  Reply run_script(std::string_view script) override;
  // The raw run: standard output and error apart, the exit status, and
  // `input` streamed to standard input when given. Connects when needed.
  base::Result<Execution> execute(std::string_view command, std::optional<std::string_view> input = std::nullopt);
  void close();

 private:
  Reply decide(base::Result<Execution> run) const;

  ClientConfig config_;
  std::string presented_fp_;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace cvbgp::junos

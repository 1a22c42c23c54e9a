// A Junos router over SSH for tests, on libssh's server API.
//
//   test::FakeRouter router;                       // listens on 127.0.0.1 and [::1], ephemeral port
//   router.add_account({.user = "cv-bgp", .password = "pw"});
//   junos::Client client{.host = "127.0.0.1", .port = router.port(), .username = "cv-bgp", .password = "pw"};
//   client.run_command("show version");            // canned output in the readers' formats
//   router.commands();                              // {"show version"}
//
// What it models:
// - Logins by password and by public key. Keys come from the account and from
//   committed "set system login user U authentication ssh-rsa \"KEY\"" lines, so a
//   key installed through the CLI logs in afterwards.
// - The login shell rule: "root" lands in a shell, where only "cli" (reading
//   its script from standard input) runs the CLI; other users run the exec text
//   as CLI lines, one after another.
// - Canned operational outputs (set_output) with their standard error and exit
//   status, or a close without exit status.
// - A configuration engine with a shared candidate: configure, set, delete,
//   deactivate, activate (an inactive statement shows as "deactivate ..."),
//   commit, commit confirmed N (rolled back on the router clock unless a later
//   commit confirms it), rollback N, show | compare, show configuration [path]
//   [| display set], show configuration | compare rollback N, exit.
// - Faults: rejected commits, refused configuration lines, stalled or late
//   commands, a silent listener that never speaks SSH (at once, or from the
//   next commit confirmed on), a new host key.
// - A log of every connection, authentication attempt, channel and command.
//
// Thread-safe: every method may be called while clients are connected. Each
// connection is served on its own thread; the destructor stops and joins them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string>
#include <vector>

namespace cvbgp::test {

class FakeRouter {
 public:
  struct Options {
    // How long one router minute lasts in real time (the rollback clock of
    // commit confirmed); advance_clock() moves it on without waiting.
    std::chrono::milliseconds minute{std::chrono::minutes(1)};
    bool listen_v6 = true;  // also listen on [::1] (same port)
    std::string address = "127.0.0.1";  // the IPv4 loopback address it listens on
  };

  struct Account {
    std::string user;
    std::string password;                      // empty: no password login
    std::vector<std::string> authorized_keys;  // "ssh-rsa AAAA..." lines
  };

  // What a command answers. `exit_status` nullopt closes the channel without one.
  struct Reply {
    std::string out;
    std::string err;
    std::optional<int> exit_status = 0;
  };

  struct Event {
    enum class Kind { connection, auth, channel, command, script };
    Kind kind;
    std::string user;    // empty for connections
    std::string detail;  // auth: "none", "password", "publickey-query" or "publickey"; channel: "open"; command, script: the text
    bool ok = true;      // auth: accepted
  };

  FakeRouter();
  explicit FakeRouter(Options options);
  ~FakeRouter();
  FakeRouter(const FakeRouter&) = delete;
  FakeRouter& operator=(const FakeRouter&) = delete;

  std::uint16_t port() const;
  // "SHA256:<unpadded base64>" of the current host key, as ssh-keygen -lf prints it.
  std::string host_key_fingerprint() const;
  // The private host-key file (OpenSSH form) of the current key.
  std::string host_key_path() const;
  // Replaces the host key; later connections present the new one.
  void rotate_host_key();

  void add_account(Account account);
  // Answers `command` (an operational CLI line, matched exactly) with `reply`.
  void set_output(std::string command, Reply reply);

  // Faults.
  void reject_commits(std::string error_line);  // commit prints it and "error: configuration check-out failed"
  void accept_commits();
  // Configuration lines (set, delete, deactivate, activate) holding `text`
  // are answered "error: syntax error: <line>" and left out of the
  // candidate, as a router refuses a statement it does not know; empty
  // `text` refuses none.
  void refuse_lines_holding(std::string text);
  void stall(std::string command);  // never answers `command` (until the router stops)
  // Answers `command` only `by` after it arrives (to within the 100 ms poll).
  void delay(std::string command, std::chrono::milliseconds by);
  // The next `command` is answered from the state it finds on arrival, but
  // only `by` later: a slow read whose answer is stale when it lands.
  void answer_stale_once(std::string command, std::chrono::milliseconds by);
  void set_silent(bool silent);     // accept TCP connections but never speak SSH
  // The next successful commit confirmed still answers its own connection,
  // then the router goes silent as set_silent(true) does: a change whose
  // router drops off after committing. set_silent(false) brings it back.
  void go_silent_after_next_commit_confirmed();
  // The next `count` connections that offer a public key are refused it
  // (an uninstalled or replaced key); password logins still pass.
  void refuse_key_logins(int count);

  // Configuration engine.
  void load_configuration(std::vector<std::string> set_lines);  // committed, history cleared
  std::vector<std::string> committed() const;                   // "set ..." lines
  std::vector<std::string> candidate() const;
  bool confirm_pending() const;
  void advance_clock(std::chrono::minutes minutes);

  // Log.
  std::vector<Event> events() const;
  std::vector<std::string> commands() const;  // exec texts, in order
  std::vector<std::string> scripts() const;   // standard inputs read by "cli", in order
  int connections() const;
  int auth_attempts() const;
  int channels() const;
  void clear_log();

  struct State;

 private:
  std::shared_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;
};

}  // namespace cvbgp::test

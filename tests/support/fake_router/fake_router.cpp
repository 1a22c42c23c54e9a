/*
 * Runs a small SSH server whose answers come from one shared, mutex-guarded state. An acceptor
 * thread hands each accepted socket to a new connection thread, which authenticates the client
 * through libssh callbacks, collects the command and its input, and then answers from a polling
 * loop by running the text through the CLI and the configuration engine. Test code changes and
 * reads that same state through the public methods, which take the same mutex. Router time moves
 * on when somebody looks: the engine is ticked just before its state is used. Shutdown relies on a
 * stop flag that the loops check between polls of 100 ms.
 */
#include "support/fake_router/fake_router.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "support/fake_router/canned_outputs.hpp"
#include "support/fake_router/cli.hpp"

namespace cvbgp::test {

using Clock = std::chrono::steady_clock;

struct FakeRouter::State {
  // Not recursive: log, key_authorized and password_ok lock it themselves, so calling them with it
  // held would deadlock.
  mutable std::mutex mu;
  Options options;
  Clock::time_point start = Clock::now();
  double advanced_minutes = 0;
  std::filesystem::path dir;
  std::string key_path;
  std::string fingerprint;
  // Numbers the host key files, so a rotation writes a new file and leaves the earlier one in
  // place.
  int key_generation = 0;
  std::vector<Account> accounts;
  std::map<std::string, Reply, std::less<>> outputs = fake::canned_outputs();
  std::string reject_line;
  std::string refuse_text;
  std::set<std::string, std::less<>> stalled;
  std::map<std::string, std::chrono::milliseconds, std::less<>> delayed;
  std::map<std::string, std::chrono::milliseconds, std::less<>> stale_once;  // answered from arrival, late
  bool silent = false;
  bool silent_after_confirmed = false;  // go silent once a commit confirmed passes
  int refused_key_logins = 0;  // connections still to be refused a key login
  fake::ConfigEngine engine;
  std::vector<Event> events;
  // Atomic because the polling loops read it without taking `mu`.
  std::atomic<bool> stopping{false};

  // Callers hold `mu`.
  double now_minutes() const {
    auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    auto minute = std::chrono::duration<double>(options.minute);
    // With a router minute of 100 ms, 250 ms after the start and 10 minutes advanced, this gives
    // 2.5 + 10 = 12.5.
    return elapsed / minute + advanced_minutes;
  }
  void log(Event::Kind kind, std::string user, std::string detail, bool ok = true) {
    std::lock_guard lock(mu);
    events.push_back({kind, std::move(user), std::move(detail), ok});
  }
  void new_host_key();  // callers hold `mu`
  bool key_authorized(const std::string& user, ssh_key key);
  // An account with an empty password is skipped, so an empty password offered by a client cannot
  // match it.
  bool password_ok(const std::string& user, const std::string& password) {
    std::lock_guard lock(mu);
    return std::ranges::any_of(accounts,
                               [&](const Account& a) { return a.user == user && !a.password.empty() && a.password == password; });
  }
};

namespace {

// Returns an empty string when hashing fails. Both the hash and the text are allocated by libssh
// and have to be released with its own functions.
std::string fingerprint_of(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = text ? text : "";
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

// Reads a line of the form "type base64 comment", where the comment may be absent, and compares
// public parts. A line with no space, or one libssh cannot import, matches no key.
bool same_key(std::string_view line, ssh_key presented) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return false;
  std::string type(line.substr(0, space));
  std::string body(line.substr(space + 1));
  body = body.substr(0, body.find(' '));
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(body.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK) return false;
  bool same = ssh_key_cmp(key, presented, SSH_KEY_CMP_PUBLIC) == 0;
  ssh_key_free(key);
  return same;
}

// Keys that committed "set system login user U authentication <type> \"<key>\"" lines hold.
std::vector<std::string> configured_keys(const std::vector<std::string>& lines, const std::string& user) {
  std::vector<std::string> out;
  std::string prefix = fmt::format("set system login user {} authentication ", user);
  for (const auto& l : lines) {
    if (!l.starts_with(prefix)) continue;
    auto rest = std::string_view(l).substr(prefix.size());
    auto open = rest.find('"');
    auto close = rest.rfind('"');
    // Skips a line with no quotes, and one with a single quote, where both searches find the same
    // position.
    if (open == std::string_view::npos || close <= open) continue;
    // From `ssh-rsa "ssh-rsa AAAA me"` this keeps `ssh-rsa AAAA me`, the same form as an account's
    // key line, so same_key can read both.
    out.emplace_back(rest.substr(open + 1, close - open - 1));
  }
  return out;
}

}  // namespace

void FakeRouter::State::new_host_key() {
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) throw std::runtime_error("fake router: generate host key");
  // A connection that copied the old path just before a rotation can still load its key, as that
  // file is not overwritten.
  auto path = dir / fmt::format("host_key_{}", ++key_generation);
  int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str());
  fingerprint = fingerprint_of(key);
  // Freed before the result of the export is checked, so the throw below does not leak the key.
  ssh_key_free(key);
  if (rc != SSH_OK) throw std::runtime_error("fake router: write host key");
  key_path = path.string();
}

bool FakeRouter::State::key_authorized(const std::string& user, ssh_key key) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu);
    for (const auto& a : accounts)
      if (a.user == user) keys.insert(keys.end(), a.authorized_keys.begin(), a.authorized_keys.end());
    // Rolls back an expired commit confirmed first, so a key that came with it no longer logs in.
    engine.tick(now_minutes());
    auto configured = configured_keys(engine.committed(), user);
    keys.insert(keys.end(), configured.begin(), configured.end());
  }
  // Works on the copied keys with the mutex released, so parsing them does not hold up other
  // connections.
  return std::ranges::any_of(keys, [&](const std::string& k) { return same_key(k, key); });
}

namespace {

// One SSH connection, served on its own thread with libssh's callbacks.
class Connection {
 public:
  // Takes over `fd`: serve closes it, or passes it on to the libssh session.
  Connection(FakeRouter::State& state, int fd) : state_(state), fd_(fd) {}

  void serve() {
    state_.log(FakeRouter::Event::Kind::connection, "", "");
    bool silent;
    std::string key_path;
    {
      std::lock_guard lock(state_.mu);
      // Read once per connection, so a later change of the flag affects new connections and leaves
      // this one as it began.
      silent = state_.silent;
      key_path = state_.key_path;
    }
    if (silent) return hold_silently();

    ssh_bind bind = ssh_bind_new();
    ssh_session session = ssh_new();
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, key_path.c_str());
    ssh_event event = nullptr;
    if (ssh_bind_accept_fd(bind, session, fd_) == SSH_OK) {
      fd_ = -1;  // the session owns it now
      // Sets the size field by which libssh tells which callbacks the structure holds. libssh
      // keeps a pointer to the structure, so it is a member that outlives the session.
      ssh_callbacks_init(&server_callbacks_);
      server_callbacks_.userdata = this;
      server_callbacks_.auth_password_function = &Connection::on_password;
      server_callbacks_.auth_pubkey_function = &Connection::on_pubkey;
      server_callbacks_.auth_none_function = &Connection::on_none;
      server_callbacks_.channel_open_request_session_function = &Connection::on_channel_open;
      ssh_set_server_callbacks(session, &server_callbacks_);
      ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
      if (ssh_handle_key_exchange(session) == SSH_OK) {
        event = ssh_event_new();
        ssh_event_add_session(event, session);
        session_ = session;
        loop(event);
      }
    }
    // Channels belong to the session, so they are released before it is.
    for (auto& c : channels_) ssh_channel_free(c.channel);
    channels_.clear();
    if (event) {
      ssh_event_remove_session(event, session);
      ssh_event_free(event);
    }
    ssh_disconnect(session);
    ssh_free(session);
    ssh_bind_free(bind);
    // Still set when libssh did not take the socket over; otherwise it is -1 and the session has
    // closed it.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  struct Channel {
    // The channel callbacks receive a Channel as user data and reach the connection's user and log
    // through this.
    Connection* owner = nullptr;
    std::optional<std::chrono::steady_clock::time_point> ready_at;  // a delayed answer
    std::optional<FakeRouter::Reply> prepared;  // a stale answer, made on arrival
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::optional<std::string> command;
    std::string input;
    bool eof = false;
    bool answered = false;
  };

  // Reads and discards what the client sends, so its connection stays open without an answer. A
  // read of zero or less means that the peer has gone; the 100 ms timeout lets the stop flag be
  // noticed.
  void hold_silently() {
    while (!state_.stopping) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        if (::read(fd_, buf, sizeof buf) <= 0) break;
      }
    }
    ::close(fd_);
  }

  void loop(ssh_event event) {
    while (!state_.stopping) {
      if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
      // Runs after each poll, including one that timed out, because a delayed answer has no
      // network event to wake it.
      for (auto& c : channels_) answer_when_ready(c);
      if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) break;
    }
  }

  // Called again and again until the channel is answered; an early return means "not yet". For
  // root running "cli" the script is the standard input, complete at end of file; otherwise it is
  // the exec text.
  void answer_when_ready(Channel& c) {
    if (c.answered || !c.command) return;
    bool shell = user_ == "root";
    bool reads_input = shell && *c.command == "cli";
    if (reads_input && !c.eof) return;
    std::string script = reads_input ? c.input : *c.command;
    bool prepare = false;
    {
      std::lock_guard lock(state_.mu);
      // Faults are looked up by the whole script text. For root's "cli" that is everything read
      // from standard input, line ends included, and not the word "cli".
      if (state_.stalled.contains(script)) return;
      if (auto d = state_.delayed.find(script); d != state_.delayed.end()) {
        const auto now = std::chrono::steady_clock::now();
        // Fixed when the command is first seen; setting it again on each pass would push the
        // answer back for ever.
        if (!c.ready_at) c.ready_at = now + d->second;
        if (now < *c.ready_at) return;
      }
      // A command that is also delayed already has `ready_at`, so it passes over this entry and
      // leaves it for a later command.
      if (auto d = state_.stale_once.find(script); d != state_.stale_once.end() && !c.ready_at) {
        c.ready_at = std::chrono::steady_clock::now() + d->second;
        // Erased under the mutex, so one channel takes the entry and the next identical command is
        // answered normally.
        state_.stale_once.erase(d);
        prepare = true;
      }
    }
    // Has to wait until the block above has released the mutex, since reply_to locks it. With 500
    // ms set, the reply is made now and sent on the first pass after those 500 ms; changes in
    // between do not show in it.
    if (prepare) c.prepared = reply_to(c, shell, reads_input, script);
    if (c.prepared && std::chrono::steady_clock::now() < *c.ready_at) return;
    c.answered = true;
    FakeRouter::Reply reply = c.prepared ? std::move(*c.prepared) : reply_to(c, shell, reads_input, script);
    if (!reply.out.empty()) ssh_channel_write(c.channel, reply.out.data(), reply.out.size());
    if (!reply.err.empty()) ssh_channel_write_stderr(c.channel, reply.err.data(), reply.err.size());
    // Sent after the output and before the close; without a status the channel just closes.
    if (reply.exit_status) ssh_channel_request_send_exit_status(c.channel, *reply.exit_status);
    ssh_channel_send_eof(c.channel);
    ssh_channel_close(c.channel);
  }

  // What the router answers to `script` from its state now.
  FakeRouter::Reply reply_to(Channel& c, bool shell, bool reads_input, const std::string& script) {
    // Comes before the lock below because log takes the same mutex.
    if (reads_input) state_.log(FakeRouter::Event::Kind::script, user_, script);
    FakeRouter::Reply reply;
    if (shell && !reads_input) {
      // For "ls -l" this is "ls", giving "sh: ls: not found" with status 127.
      auto word = c.command->substr(0, c.command->find(' '));
      reply = {.out = "", .err = fmt::format("sh: {}: not found\n", word), .exit_status = 127};
    } else {
      std::lock_guard lock(state_.mu);
      double now = state_.now_minutes();
      // Applies a rollback that is due before the script runs, so its lines see the configuration
      // as of `now`.
      state_.engine.tick(now);
      fake::CliWorld world{state_.engine, state_.outputs, state_.reject_line, state_.refuse_text, now};
      // The counter tells whether a commit confirmed passed during this script, without searching
      // the output. Turning `silent` on afterwards still lets this reply out, as the flag is read
      // when a connection starts.
      int confirmed_before = state_.engine.confirmed_commits();
      reply = fake::run_cli(world, script);
      if (state_.silent_after_confirmed && state_.engine.confirmed_commits() != confirmed_before) {
        state_.silent_after_confirmed = false;
        state_.silent = true;
      }
    }
    return reply;
  }

  // Clients commonly try "none" first to learn which methods are offered, so a log often begins
  // with this refused attempt.
  static int on_none(ssh_session, const char* user, void* userdata) {
    static_cast<Connection*>(userdata)->state_.log(FakeRouter::Event::Kind::auth, user, "none", false);
    return SSH_AUTH_DENIED;
  }

  static int on_password(ssh_session, const char* user, const char* password, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    bool ok = self->state_.password_ok(user, password);
    self->state_.log(FakeRouter::Event::Kind::auth, user, "password", ok);
    if (!ok) return SSH_AUTH_DENIED;
    // Set on success alone; the name later decides between the shell rule and the plain CLI, and
    // labels the logged events.
    self->user_ = user;
    return SSH_AUTH_SUCCESS;
  }

  static int on_pubkey(ssh_session, const char* user, ssh_key key, char signature_state, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    // The order matters: an unauthorized key stops at the first test and does not use up one of
    // the refusals still to be given.
    bool ok = self->state_.key_authorized(user, key) && !self->key_refused();
    // No signature yet: the client is asking whether this key would do. Success here invites the
    // signed request and does not set `user_`.
    if (signature_state == SSH_PUBLICKEY_STATE_NONE) {
      self->state_.log(FakeRouter::Event::Kind::auth, user, "publickey-query", ok);
      return ok ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    }
    ok = ok && signature_state == SSH_PUBLICKEY_STATE_VALID;
    self->state_.log(FakeRouter::Event::Kind::auth, user, "publickey", ok);
    if (!ok) return SSH_AUTH_DENIED;
    self->user_ = user;
    return SSH_AUTH_SUCCESS;
  }

  static ssh_channel on_channel_open(ssh_session session, void* userdata) {
    auto* self = static_cast<Connection*>(userdata);
    // The callbacks below keep a pointer to this element, so it has to stay where it is for the
    // life of the channel.
    auto& c = self->channels_.emplace_back();
    c.owner = self;
    c.channel = ssh_channel_new(session);
    ssh_callbacks_init(&c.callbacks);
    c.callbacks.userdata = &c;
    c.callbacks.channel_exec_request_function = &Connection::on_exec;
    c.callbacks.channel_data_function = &Connection::on_data;
    c.callbacks.channel_eof_function = &Connection::on_eof;
    // Zero accepts the environment request; the variable itself is ignored.
    c.callbacks.channel_env_request_function = [](ssh_session, ssh_channel, const char*, const char*, void*) {
      return 0;
    };
    ssh_set_channel_callbacks(c.channel, &c.callbacks);
    self->state_.log(FakeRouter::Event::Kind::channel, self->user_, "open");
    return c.channel;
  }

  static int on_exec(ssh_session, ssh_channel, const char* command, void* userdata) {
    auto* c = static_cast<Channel*>(userdata);
    // A channel runs one command, so a second exec request on it is refused.
    if (c->command) return SSH_ERROR;
    // Just stores the text; the loop answers after the callback has returned, which is what lets a
    // reply be held back.
    c->command = command;
    c->owner->state_.log(FakeRouter::Event::Kind::command, c->owner->user_, command);
    return SSH_OK;
  }

  static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t len, int is_stderr, void* userdata) {
    auto* c = static_cast<Channel*>(userdata);
    if (!is_stderr) c->input.append(static_cast<const char*>(data), len);
    // Reports all bytes as consumed, those on the error stream too, so libssh does not keep them
    // and offer them again.
    return static_cast<int>(len);
  }

  static void on_eof(ssh_session, ssh_channel, void* userdata) { static_cast<Channel*>(userdata)->eof = true; }

  FakeRouter::State& state_;
  int fd_;
  ssh_session session_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  std::list<Channel> channels_;  // stable addresses for the callbacks
  std::string user_;
  std::optional<bool> key_refused_;  // decided at this connection's first key offer

  // Decides once per connection, because one login may ask about a key and then sign with it. With
  // a count of 1, both steps on the first connection are refused and the next connection passes.
  bool key_refused() {
    if (!key_refused_) {
      std::lock_guard lock(state_.mu);
      key_refused_ = state_.refused_key_logins > 0;
      if (*key_refused_) --state_.refused_key_logins;
    }
    return *key_refused_;
  }
};

// Returns a listening socket, or -1 with nothing left open. Port 0 lets the system choose one; for
// IPv6 the address is always ::1 and `v4_address` is not used.
int listen_on(int family, std::uint16_t port, const std::string& v4_address) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, v4_address.c_str(), &a.sin_addr) != 1) {
      ::close(fd);
      return -1;
    }
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the address as IPv4, so it is meant for the IPv4 listener, whose port the system picked.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

}  // namespace

struct FakeRouter::Server {
  std::shared_ptr<State> state;
  std::vector<int> listeners;
  std::uint16_t port = 0;
  std::thread acceptor;
  // Guards `connections` and is separate from the mutex in State.
  std::mutex mu;
  std::vector<std::thread> connections;

  explicit Server(std::shared_ptr<State> s) : state(std::move(s)) {
    // The IPv4 socket gets a free port and IPv6 then tries the same number. If that is taken
    // there, both start over with another port, up to 20 times; other IPv6 errors leave the router
    // on IPv4 alone.
    for (int attempt = 0; attempt < 20 && listeners.empty(); ++attempt) {
      int v4 = listen_on(AF_INET, 0, state->options.address);
      if (v4 < 0) throw std::runtime_error("fake router: listen on " + state->options.address);
      port = port_of(v4);
      listeners.push_back(v4);
      if (!state->options.listen_v6) break;
      int v6 = listen_on(AF_INET6, port, state->options.address);
      if (v6 >= 0) {
        listeners.push_back(v6);
      } else if (errno == EADDRINUSE) {
        ::close(v4);
        listeners.clear();
      }
    }
    if (listeners.empty()) throw std::runtime_error("fake router: no common port for 127.0.0.1 and [::1]");
    // Started last, because the thread reads the listeners as soon as it runs.
    acceptor = std::thread([this] { accept_loop(); });
  }

  ~Server() {
    state->stopping = true;
    // Joined before the connections, so no thread can be added while they are being joined; the
    // listeners close last because the acceptor polls them.
    acceptor.join();
    std::lock_guard lock(mu);
    for (auto& t : connections) t.join();
    for (int fd : listeners) ::close(fd);
  }

  void accept_loop() {
    std::vector<pollfd> polls;
    for (int fd : listeners) polls.push_back({fd, POLLIN, 0});
    while (!state->stopping) {
      if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
      for (auto& p : polls) {
        if (!(p.revents & POLLIN)) continue;
        int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Small SSH packets go out at once rather than waiting on the peer's delayed ACK.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mu);
        // The thread holds its own reference to the state. Finished threads stay in the vector
        // until the destructor joins them.
        connections.emplace_back([st = state, fd] { Connection(*st, fd).serve(); });
      }
    }
  }
};

FakeRouter::FakeRouter() : FakeRouter(Options{}) {}

FakeRouter::FakeRouter(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
  char tmpl[] = "/tmp/fake-router-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("fake router: temporary directory");
  state_->dir = tmpl;
  {
    std::lock_guard lock(state_->mu);
    // Needs the directory to exist and has to finish before the server starts, since connections
    // load the key from `key_path`.
    state_->new_host_key();
  }
  server_ = std::make_unique<Server>(state_);
}

FakeRouter::~FakeRouter() {
  // Stops and joins the threads first; they may still load the host key from the directory removed
  // below.
  server_.reset();
  std::error_code ec;
  std::filesystem::remove_all(state_->dir, ec);
}

std::uint16_t FakeRouter::port() const { return server_->port; }

std::string FakeRouter::host_key_fingerprint() const {
  std::lock_guard lock(state_->mu);
  return state_->fingerprint;
}

std::string FakeRouter::host_key_path() const {
  std::lock_guard lock(state_->mu);
  return state_->key_path;
}

void FakeRouter::rotate_host_key() {
  std::lock_guard lock(state_->mu);
  state_->new_host_key();
}

void FakeRouter::add_account(Account account) {
  std::lock_guard lock(state_->mu);
  state_->accounts.push_back(std::move(account));
}

void FakeRouter::set_output(std::string command, Reply reply) {
  std::lock_guard lock(state_->mu);
  // Adds to the canned outputs or replaces the one for the same command.
  state_->outputs[std::move(command)] = std::move(reply);
}

void FakeRouter::reject_commits(std::string error_line) {
  std::lock_guard lock(state_->mu);
  // An empty text lets commits succeed, which is what accept_commits relies on.
  state_->reject_line = std::move(error_line);
}

void FakeRouter::accept_commits() {
  std::lock_guard lock(state_->mu);
  state_->reject_line.clear();
}

void FakeRouter::refuse_lines_holding(std::string text) {
  std::lock_guard lock(state_->mu);
  state_->refuse_text = std::move(text);
}

void FakeRouter::stall(std::string command) {
  std::lock_guard lock(state_->mu);
  state_->stalled.insert(std::move(command));
}

void FakeRouter::delay(std::string command, std::chrono::milliseconds by) {
  std::lock_guard lock(state_->mu);
  state_->delayed[std::move(command)] = by;
}

void FakeRouter::answer_stale_once(std::string command, std::chrono::milliseconds by) {
  std::lock_guard lock(state_->mu);
  state_->stale_once[std::move(command)] = by;
}

void FakeRouter::refuse_key_logins(int count) {
  std::lock_guard lock(state_->mu);
  // Replaces the remaining count and does not add to it; 0 ends the refusals.
  state_->refused_key_logins = count;
}

void FakeRouter::set_silent(bool silent) {
  std::lock_guard lock(state_->mu);
  // Connections already held silent stay so after a change back to false; the client has to
  // connect again.
  state_->silent = silent;
}

void FakeRouter::go_silent_after_next_commit_confirmed() {
  std::lock_guard lock(state_->mu);
  state_->silent_after_confirmed = true;
}

void FakeRouter::load_configuration(std::vector<std::string> set_lines) {
  std::lock_guard lock(state_->mu);
  state_->engine.load(std::move(set_lines));
}

std::vector<std::string> FakeRouter::committed() const {
  std::lock_guard lock(state_->mu);
  // Applies a due rollback before the copy is taken, so a test sees the same configuration as a
  // client would.
  state_->engine.tick(state_->now_minutes());
  return state_->engine.committed();
}

std::vector<std::string> FakeRouter::candidate() const {
  std::lock_guard lock(state_->mu);
  state_->engine.tick(state_->now_minutes());
  return state_->engine.candidate();
}

bool FakeRouter::confirm_pending() const {
  std::lock_guard lock(state_->mu);
  state_->engine.tick(state_->now_minutes());
  return state_->engine.confirm_pending();
}

void FakeRouter::advance_clock(std::chrono::minutes minutes) {
  std::lock_guard lock(state_->mu);
  // Adds router minutes whatever the length of a real one, then ticks at once: advancing by 5 is
  // enough to roll back a commit with 5 minutes to confirm.
  state_->advanced_minutes += static_cast<double>(minutes.count());
  state_->engine.tick(state_->now_minutes());
}

std::vector<FakeRouter::Event> FakeRouter::events() const {
  std::lock_guard lock(state_->mu);
  return state_->events;
}

namespace {
std::vector<std::string> details(const std::vector<FakeRouter::Event>& events, FakeRouter::Event::Kind kind) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.kind == kind) out.push_back(e.detail);
  return out;
}
}  // namespace

// For root this holds "cli", while the text it read is found in scripts().
std::vector<std::string> FakeRouter::commands() const { return details(events(), Event::Kind::command); }
std::vector<std::string> FakeRouter::scripts() const { return details(events(), Event::Kind::script); }
int FakeRouter::connections() const { return static_cast<int>(details(events(), Event::Kind::connection).size()); }
// Counts log entries and not logins: a client that sends "none", a key query and a signed request
// adds three.
int FakeRouter::auth_attempts() const { return static_cast<int>(details(events(), Event::Kind::auth).size()); }
int FakeRouter::channels() const { return static_cast<int>(details(events(), Event::Kind::channel).size()); }

// Also sets the counts above back to zero, as they are taken from the log; the configuration and
// the faults stay as they are.
void FakeRouter::clear_log() {
  std::lock_guard lock(state_->mu);
  state_->events.clear();
}

}  // namespace cvbgp::test

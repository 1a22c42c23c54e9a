#include "junos/client.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/duration.hpp"
#include "base/log.hpp"
#include "junos/address.hpp"

namespace cvbgp::junos {

namespace {

using Clock = std::chrono::steady_clock;

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

struct ChannelDeleter {
  void operator()(ssh_channel channel) const {
    if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelDeleter>;

struct SessionDeleter {
  void operator()(ssh_session session) const {
    if (ssh_is_connected(session)) ssh_disconnect(session);
    ssh_free(session);
  }
};
using Session = std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionDeleter>;

// The private key of `path`, or none (with the warning the operator needs).
Key load_key(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    log::warn("Failed to read SSH key", {{"error", fmt::format("open {}: {}", path, std::strerror(errno))}, {"path", path}});
    return nullptr;
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_base64(text.str().c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    log::warn("Failed to parse SSH key",
              {{"error", "not an unencrypted RSA, ECDSA or Ed25519 private key"}, {"path", path}});
    return nullptr;
  }
  return Key(key);
}

std::string presented_fingerprint(ssh_session session) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) return "";
  Key key(raw);
  unsigned char* hash = nullptr;
  std::size_t len = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) return "";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = text ? text : "";
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

void set_timeout(ssh_session session, std::chrono::milliseconds timeout) {
  auto total = std::chrono::duration_cast<std::chrono::microseconds>(std::max(timeout, std::chrono::milliseconds(1)));
  long seconds = static_cast<long>(total.count() / 1000000);
  long micros = static_cast<long>(total.count() % 1000000);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
}

}  // namespace

struct Client::Connection {
  Session session;
};

Client::Client(ClientConfig config) : config_(std::move(config)) {}
Client::~Client() { close(); }
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

bool Client::connected() const { return connection_ != nullptr; }

base::Result<void> Client::connect() {
  presented_fp_.clear();
  Key key;
  if (config_.port == 0) config_.port = 22;
  if (!config_.key_path.empty()) key = load_key(config_.key_path);
  if (!key && config_.password.empty()) return base::fail("no SSH auth configured (need key_path or password)");

  const std::string address = dial_address(config_.host, config_.port);
  auto failed = [&](std::string_view cause) { return base::fail("SSH connect to {}: {}", address, cause); };

  Session session(ssh_new());
  if (!session) return failed("out of memory");
  unsigned int port = static_cast<unsigned int>(config_.port);
  int no = 0;
  ssh_options_set(session.get(), SSH_OPTIONS_HOST, config_.host.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
  ssh_options_set(session.get(), SSH_OPTIONS_USER, config_.username.c_str());
  ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
  // Every command is a few small packets each way: with Nagle's algorithm
  // waiting on delayed ACKs, each would cost tens to hundreds of milliseconds.
  int yes = 1;
  ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &yes);
  set_timeout(session.get(), config_.connect_timeout);
  if (ssh_connect(session.get()) != SSH_OK) return failed(ssh_get_error(session.get()));

  // Checked before any authentication is sent, so a wrong host never sees a password.
  std::string presented = presented_fingerprint(session.get());
  if (presented.empty()) return failed("cannot read the host key");
  presented_fp_ = presented;
  if (config_.check_host_key) {
    if (auto ok = config_.check_host_key(presented); !ok) return failed(ok.error().message());
  } else if (!config_.host_key_fp.empty() && presented != config_.host_key_fp) {
    return failed(fmt::format("host key mismatch: pinned {}, presented {}", config_.host_key_fp, presented));
  }

  // The "none" request waits for the server's answer, so its list of
  // signature algorithms has arrived before an RSA key picks one.
  bool in = ssh_userauth_none(session.get(), nullptr) == SSH_AUTH_SUCCESS;
  if (key && !in) in = ssh_userauth_publickey(session.get(), nullptr, key.get()) == SSH_AUTH_SUCCESS;
  if (!in && !config_.password.empty())
    in = ssh_userauth_password(session.get(), nullptr, config_.password.c_str()) == SSH_AUTH_SUCCESS;
  if (!in) {
    std::string methods = key && !config_.password.empty() ? "publickey, password" : key ? "publickey" : "password";
    return failed(fmt::format("authentication as {:?} failed ({})", config_.username, methods));
  }
  config_.host_key_fp = presented;
  connection_ = std::make_unique<Connection>(Connection{std::move(session)});
  return {};
}

base::Result<Execution> Client::execute(std::string_view command, std::optional<std::string_view> input) {
  // The wire form ends a command at a NUL; a shortened command must not run.
  if (command.find('\0') != std::string_view::npos) return base::fail("invalid command: holds a NUL byte");
  if (!connection_) {
    if (auto c = connect(); !c) return std::unexpected(c.error());
  }
  ssh_session session = connection_->session.get();
  auto session_failed = [&] { return base::fail("SSH session: {}", ssh_get_error(session)); };

  Channel channel(ssh_channel_new(session));
  if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK) return session_failed();
  if (ssh_channel_request_exec(channel.get(), std::string(command).c_str()) != SSH_OK) return session_failed();
  if (input) {
    if (!input->empty() && ssh_channel_write(channel.get(), input->data(), static_cast<std::uint32_t>(input->size())) !=
                               static_cast<int>(input->size()))
      return session_failed();
    ssh_channel_send_eof(channel.get());
  }

  Execution run;
  const auto deadline = Clock::now() + config_.command_timeout;
  char buffer[16384];
  bool broken = false;
  auto drain = [&] {
    for (int is_stderr : {0, 1}) {
      std::string& sink = is_stderr ? run.err : run.out;
      int n;
      while ((n = ssh_channel_read_nonblocking(channel.get(), buffer, sizeof buffer, is_stderr)) > 0) sink.append(buffer, n);
      if (n == SSH_ERROR) broken = true;
    }
  };
  while (true) {
    drain();
    if (broken) break;
    if (ssh_channel_is_eof(channel.get()) || ssh_channel_is_closed(channel.get())) {
      drain();
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    if (ssh_channel_poll_timeout(channel.get(), static_cast<int>(std::min<long>(left.count(), 200)), 0) == SSH_ERROR) {
      broken = true;
      break;
    }
  }
  if (!run.timed_out && !broken) {
    int status = ssh_channel_get_exit_status(channel.get());
    if (status >= 0) run.exit_status = status;
  }
  return run;
}

Reply Client::decide(base::Result<Execution> run) const {
  if (!run) return {"", run.error()};
  if (run->timed_out)
    return {std::move(run->out),
            base::Error(fmt::format("command timed out after {}", base::format_duration(config_.command_timeout)))};
  bool failed = !run->exit_status || *run->exit_status != 0;
  if (failed && !run->err.empty()) return {std::move(run->out), base::Error("command error: " + run->err)};
  return {std::move(run->out), std::nullopt};
}

Reply Client::run_command(std::string_view command) { return decide(execute(command)); }

Reply Client::run_script(std::string_view script) {
  if (config_.username == "root") return decide(execute("cli", script));
  return decide(execute(script));
}

void Client::close() { connection_.reset(); }

}  // namespace cvbgp::junos

#include "support/edge_host.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/text_quote.hpp"
#include "support/eventually.hpp"
#include "support/machine_slot.hpp"

namespace cvbgp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSshd = "/usr/sbin/sshd";

// Where the temporary folders lie inside the host.
constexpr std::pair<const char*, const char*> kOverlays[] = {
    {"/opt", "opt"}, {"/root", "root"}, {"/etc/systemd/system", "units"}, {"/var/log", "varlog"}};

std::string edge_host_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void edge_host_write(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

// The fake service manager. A service runs under a loop that starts it
// again when it exits; STATE/<unit>.pid is the loop, <unit>.child the
// service, <unit>.log what it wrote and, after each exit, "fake-unit: exit
// status N".
constexpr const char* kSystemctl = R"SH(#!/bin/sh
state=@STATE@
quiet=
cmd=
unit=
for a in "$@"; do
  case "$a" in
    --quiet|-q) quiet=1 ;;
    --*) ;;
    *) if [ -z "$cmd" ]; then cmd=$a; else unit=${a%.service}; fi ;;
  esac
done
loop=$state/$unit.pid
child=$state/$unit.child
running() { [ -f "$loop" ] && kill -0 "$(cat "$loop")" 2>/dev/null; }
stop_unit() {
  if [ -f "$loop" ]; then kill "$(cat "$loop")" 2>/dev/null; fi
  if [ -f "$child" ]; then
    pid=$(cat "$child")
    kill "$pid" 2>/dev/null
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -f "$loop" "$child"
}
start_unit() {
  file=/etc/systemd/system/$unit.service
  exec_start=$(sed -n 's/^ExecStart=//p' "$file" 2>/dev/null)
  if [ -z "$exec_start" ]; then echo "Failed to restart $unit.service: Unit $unit.service not found." >&2; exit 5; fi
  [ -f "$state/service.env" ] && . "$state/service.env"
  setsid sh -c '
    echo $$ > "$1"
    trap "[ -f \"$2\" ] && kill \$(cat \"$2\") 2>/dev/null; exit 0" TERM
    while :; do
      $4 >> "$3" 2>&1 &
      echo $! > "$2"
      wait $!
      echo "fake-unit: exit status $?" >> "$3"
      sleep 1
    done' fake-unit "$loop" "$child" "$state/$unit.log" "$exec_start" </dev/null >/dev/null 2>&1 &
  i=0
  while [ ! -s "$child" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done
}
case "$cmd" in
  daemon-reload) exit 0 ;;
  enable)
    [ -f "/etc/systemd/system/$unit.service" ] && exit 0
    echo "Failed to enable unit: Unit file $unit.service does not exist." >&2; exit 1 ;;
  is-active)
    if running; then [ -n "$quiet" ] || echo active; exit 0; fi
    [ -n "$quiet" ] || echo inactive; exit 3 ;;
  stop) stop_unit; exit 0 ;;
  start|restart) stop_unit; start_unit; exit 0 ;;
  *) echo "systemctl (test host): $cmd is not supported" >&2; exit 1 ;;
esac
)SH";

constexpr const char* kJournalctl = R"SH(#!/bin/sh
state=@STATE@
unit=
lines=10
while [ $# -gt 0 ]; do
  case "$1" in
    -u) unit=${2%.service}; shift ;;
    -n) lines=$2; shift ;;
  esac
  shift
done
[ -f "$state/$unit.log" ] && tail -n "$lines" "$state/$unit.log"
exit 0
)SH";

constexpr const char* kHostname = R"SH(#!/bin/sh
case "$1" in
  -I) echo "@ADDRESS@ ::1" ;;
  *) echo "@NAME@" ;;
esac
)SH";

std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

std::string host_path_env(const std::string& bin) {
  return bin + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

}  // namespace

// sshd needs a port before it starts: the case's own, on an address no other
// case uses.
EdgeHost::EdgeHost(const CaseLoopback& loop)
    : address_(loop.address(2)), name_(fmt::format("edge-host-{}", loop.case_index())), port_(loop.port(3)) {}

EdgeHost::~EdgeHost() { stop(); }

std::string EdgeHost::unavailable() {
  if (::geteuid() != 0) return "the test host needs root (mount namespaces, root login)";
  if (!sshd_installed()) return "openssh-server is not installed (no /usr/sbin/sshd)";
  std::string out, err;
  if (Process::run({.args = {"/usr/bin/unshare", "--mount", "/bin/true"}}, &out, &err, 10s) != 0)
    return "unshare --mount refused: " + err;
  for (const auto& [inside, folder] : kOverlays)
    if (!fs::is_directory(inside)) return fmt::format("the test host needs {} to lay a folder over", inside);
  return {};
}

bool EdgeHost::sshd_installed() { return ::access(kSshd, X_OK) == 0; }

std::string EdgeHost::hostname() const { return name_; }

std::string EdgeHost::path(const std::string& inside) const {
  for (const auto& [prefix, folder] : kOverlays) {
    std::string p(prefix);
    if (inside == p || inside.starts_with(p + "/")) return dir_.file(folder) + inside.substr(p.size());
  }
  return inside;
}

bool EdgeHost::fail(std::string reason) {
  reason_ = std::move(reason);
  return false;
}

bool EdgeHost::start() {
  hold_machine_slot(SlotKind::daemon);
  for (const char* folder : {"opt", "root", "units", "varlog", "state", "bin", "run"}) {
    fs::create_directories(dir_.file(folder));
    ::chmod(dir_.file(folder).c_str(), 0755);
  }
  ::chmod(dir_.file("root").c_str(), 0700);
  // sshd's privilege separation directory.
  fs::create_directories("/run/sshd");
  const std::map<std::string, std::string> values = {
      {"@STATE@", dir_.file("state")}, {"@ADDRESS@", address()}, {"@NAME@", hostname()}};
  edge_host_write(dir_.file("bin/systemctl"), replaced(kSystemctl, values), 0755);
  edge_host_write(dir_.file("bin/journalctl"), replaced(kJournalctl, values), 0755);
  edge_host_write(dir_.file("bin/hostname"), replaced(kHostname, values), 0755);
  std::string out, err;
  if (Process::run({.args = {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "edge-host", "-f",
                             dir_.file("host_key")}},
                   &out, &err) != 0)
    return fail("ssh-keygen: " + err);
  return start_sshd();
}

bool EdgeHost::start_sshd() {
  edge_host_write(dir_.file("sshd_config"),
                  fmt::format("Port {}\n"
                              "ListenAddress {}\n"
                              "ListenAddress ::1\n"
                              "HostKey {}\n"
                              "PidFile {}\n"
                              "PermitRootLogin prohibit-password\n"
                              "PubkeyAuthentication yes\n"
                              "PasswordAuthentication no\n"
                              "KbdInteractiveAuthentication no\n"
                              "UsePAM no\n"
                              "PrintMotd no\n"
                              "PrintLastLog no\n"
                              "LogLevel VERBOSE\n"
                              "SetEnv PATH={}\n",
                              port_, address(), dir_.file("host_key"), dir_.file("run/sshd.pid"),
                              host_path_env(dir_.file("bin"))),
                  0600);
  std::string script;
  for (const auto& [inside, folder] : kOverlays)
    script += fmt::format("mount --bind {} {} && ", base::shell_quoted(dir_.file(folder)), inside);
  script += fmt::format("exec {} -D -e -f {}", kSshd, base::shell_quoted(dir_.file("sshd_config")));
  sshd_ = std::make_unique<Process>(
      Process::Options{.args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script}});
  bool up = eventually(
      [&] {
        if (sshd_->wait(0ms)) return true;
        return sshd_->err().find("Server listening on ::1") != std::string::npos;
      },
      15s);
  if (!up || sshd_->wait(0ms)) return fail("sshd did not start");
  return true;
}

bool EdgeHost::new_host_key() {
  if (sshd_) {
    sshd_->signal(SIGTERM);
    sshd_->wait(10s);
    sshd_log_ += sshd_->err();
    sshd_.reset();
  }
  fs::remove(dir_.file("host_key"));
  fs::remove(dir_.file("host_key.pub"));
  std::string out, err;
  if (Process::run({.args = {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "edge-host", "-f",
                             dir_.file("host_key")}},
                   &out, &err) != 0)
    return fail("ssh-keygen: " + err);
  return start_sshd();
}

void EdgeHost::stop() {
  // The services first: their loops, then the services themselves.
  std::error_code ec;
  for (const char* kind : {".pid", ".child"}) {
    for (const auto& entry : fs::directory_iterator(dir_.file("state"), ec)) {
      if (entry.path().extension() != kind) continue;
      pid_t pid = static_cast<pid_t>(std::atoi(edge_host_read(entry.path()).c_str()));
      if (pid <= 1) continue;
      ::kill(pid, SIGTERM);
      (void)eventually([&] { return ::kill(pid, 0) != 0; }, 10s);
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
  }
  if (sshd_) {
    sshd_->signal(SIGTERM);
    sshd_->wait(10s);
    sshd_log_ += sshd_->err();
    sshd_.reset();
  }
}

std::string EdgeHost::host_key_fingerprint() const {
  std::string out, err;
  Process::run({.args = {"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", dir_.file("host_key.pub")}}, &out, &err);
  // "256 SHA256:... edge-host (ED25519)"
  std::istringstream fields(out);
  std::string bits, fp;
  fields >> bits >> fp;
  return fp;
}

int EdgeHost::run(const std::string& command, std::string* output) const {
  if (!sshd_) return -1;
  std::string out, err;
  int status = Process::run({.args = {"/usr/bin/nsenter", "--target", std::to_string(sshd_->pid()), "--mount", "--",
                                      "/bin/sh", "-c", command},
                             .env = {{"PATH", host_path_env(dir_.file("bin"))}}},
                            &out, &err, 120s);
  if (output) *output = out + err;
  return status;
}

void EdgeHost::set_service_env(const std::map<std::string, std::string>& env) const {
  std::string text;
  for (const auto& [name, value] : env) text += fmt::format("export {}={}\n", name, base::shell_quoted(value));
  edge_host_write(dir_.file("state/service.env"), text, 0600);
}

std::string EdgeHost::log() const {
  std::string text = "--- reason: " + reason_ + "\n--- sshd:\n" + sshd_log_ + (sshd_ ? sshd_->err() : "");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_.file("state"), ec))
    if (entry.path().extension() == ".log")
      text += "\n--- " + entry.path().filename().string() + ":\n" + edge_host_read(entry.path());
  return text;
}

}  // namespace cvbgp::test

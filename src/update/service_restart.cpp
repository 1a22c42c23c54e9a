/*
 * Restarts the daemon's unit by spawning systemctl as a child process. The unit name is checked
 * first, the child gets clean descriptors and signal settings, and a detached thread collects its
 * exit status. restart_self puts the same call behind a delay and moves it to a worker pool.
 */
#include "update/service_restart.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "base/log.hpp"

extern char** environ;

namespace cvbgp::update {
namespace {

std::string spawn_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

bool valid_unit_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '-') return false;
  // Plain ranges do not depend on the locale as isalnum does. Bytes from 0x80 up match none of
  // them, and neither does "/".
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                    c == '_' || c == '.' || c == '@' || c == '-';
    if (!ok) return false;
  }
  return true;
}

base::Result<void> start_service_restart(const std::string& service) {
  if (!valid_unit_name(service)) return base::fail("service name {:?} is not a systemd unit name", service);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Inherited sockets would keep the admin and BGP ports bound while
  // systemctl waits for the new instance, which then could not listen.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The daemon's own signal mask and handlers are not the child's business.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  // exec resets handlers by itself but leaves ignored signals ignored; the full set brings those
  // back to their defaults too.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set stored above would have no effect.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv needs writable char pointers, so the words live in local strings that outlast the spawn
  // call.
  std::string program = "systemctl";
  std::string verb = "restart";
  std::string unit = service;
  char* argv[] = {program.data(), verb.data(), unit.data(), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno. A restart that systemctl
  // itself reports as failed is not seen here.
  if (err != 0) return base::fail("exec: \"systemctl\": {}", spawn_error_text(err));

  std::thread([pid] {
    int status = 0;
    // A signal may interrupt the wait, so EINTR tries again; the exit status is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

void restart_self(boost::asio::any_io_executor executor, base::WorkerPool& pool, std::string service,
                  std::chrono::milliseconds delay) {
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, delay);
  // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, on
  // return. The pool is held by reference and must outlive the delay.
  timer->async_wait([timer, &pool, service = std::move(service)](const boost::system::error_code& ec) {
    if (ec) return;
    pool.post([service] {
      if (auto started = start_service_restart(service); !started)
        base::log::error("systemctl restart failed", {{"error", started.error()}, {"service", service}});
    });
  });
}

}  // namespace cvbgp::update

// POST /api/update: the new executable is streamed into "<exe>.new" and a
// digest together, checked against the digest the central sent in the body
// and in the download's header, made to print its version, and only then put
// in place of the running one.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "crypto/digest.hpp"
#include "edge/api/remote_admin_routes.hpp"

extern char** environ;

namespace cvbgp::edge::api {

namespace {

// waitid's P_PIDFD, which this C library's headers do not name yet.
constexpr auto kSelfUpdateByPidfd = static_cast<idtype_t>(3);

std::string self_update_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

bool self_update_is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string self_update_without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// "<exe>.new", created on the first piece of a 200 answer, so that a refused
// download leaves no file behind.
struct SelfUpdateFile {
  std::string path;
  int fd = -1;
  bool created = false;
  std::uint64_t bytes = 0;
  crypto::Sha256 digest;
  std::optional<std::string> error;  // the answer's whole error text

  bool open() {
    if (created) return true;
    created = true;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error = "create temp file: " + self_update_errno_text(errno);
      return false;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      error = "create temp file: " + self_update_errno_text(errno);
      return false;
    }
    return true;
  }

  bool write(std::string_view piece) {
    if (!open()) return false;
    digest.update(piece);
    bytes += piece.size();
    while (!piece.empty()) {
      ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "download write failed: " + self_update_errno_text(errno);
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Closes the file; a failure to reach the disk is a failed copy.
  bool finish() {
    if (!open()) return false;
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
      fd = -1;
      error = "download write failed: " + self_update_errno_text(errno);
      return false;
    }
    fd = -1;
    return true;
  }

  void remove() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (created) ::unlink(path.c_str());
  }
};

// Runs `path -version` directly (no shell), its output discarded; an error
// unless it exits 0 within `limit`.
//
// The child is made with clone3 and no exit signal, and waited for through
// its pidfd: the daemon gets no SIGCHLD, which would wake every thread
// blocked in a timed socket call with EINTR (an API client's read in the
// same process among them), and no one else's waitpid can reap it. It keeps
// none of the daemon's descriptors: a -version that lingers holds no socket.
base::Result<void> self_update_run_version(const std::string& path, std::chrono::milliseconds limit) {
  std::string arg0 = path;
  std::string arg1 = "-version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
  args.exit_signal = 0;
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) return base::fail("{}", self_update_errno_text(errno));
  if (pid == 0) {
    // The child: raw system calls only until execve, as after fork in a
    // threaded process.
    long null_fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
    if (null_fd >= 0) {
      for (int fd = 0; fd < 3; ++fd) ::syscall(SYS_dup2, null_fd, fd);
    }
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const std::uint64_t no_signals = 0;  // the kernel's signal set
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
    ::syscall(SYS_execve, argv[0], argv, environ);
    ::syscall(SYS_exit_group, 127);
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  while (!exited) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = pidfd, .events = POLLIN, .revents = 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) {
      int err = errno;
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
      siginfo_t ignored{};
      ::waitid(kSelfUpdateByPidfd, static_cast<id_t>(pidfd), &ignored, WEXITED | __WALL);
      ::close(pidfd);
      return base::fail("{}", self_update_errno_text(err));
    }
    exited = n > 0;
  }
  if (!exited) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(kSelfUpdateByPidfd, static_cast<id_t>(pidfd), &info, WEXITED | __WALL);
  } while (waited < 0 && errno == EINTR);
  int wait_err = errno;
  ::close(pidfd);
  if (!exited) return base::fail("no answer within {}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  if (waited < 0) return base::fail("{}", self_update_errno_text(wait_err));
  if (info.si_code == CLD_EXITED && info.si_status == 0) return {};
  if (info.si_code == CLD_EXITED && info.si_status == 127) return base::fail("exit status 127 (could not be run)");
  if (info.si_code == CLD_EXITED) return base::fail("exit status {}", info.si_status);
  return base::fail("killed by signal {}", info.si_status);
}

}  // namespace

http::Response RemoteAdminRoutes::handle_update(http::Request& req) {
  auto doc = base::parse_json(req.body());
  if (!doc) return http::bad_request(doc.error());
  if (!doc->is_object()) return http::error(http::Status::bad_request, "request body must be a JSON object");
  auto text_of = [&](const char* key) -> std::string {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string url = text_of("binary_url");
  const std::string wanted = text_of("sha256");
  if (url.empty()) return http::error(http::Status::bad_request, "'binary_url' is required");
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return http::error(http::Status::bad_request, "binary_url must be an http or https address");
  if (!self_update_is_digest(wanted))
    return http::error(http::Status::bad_request, "sha256 must be 64 lower-case hexadecimal digits");

  log::info("Self-update requested from central", {{"url", self_update_without_query(url)}});
  auto exe = options_.executable_path();
  if (!exe) return http::error(http::Status::internal_server_error, "cannot determine binary path: " + exe.error().message());

  std::lock_guard lock(update_mu_);
  SelfUpdateFile file{.path = *exe + ".new"};
  auto fail_with = [&](http::Status status, const std::string& message) {
    file.remove();
    return http::error(status, message);
  };

  http::ClientRequest get;
  get.url = url;
  get.timeout = std::chrono::minutes(10);
  get.max_response_bytes = 64 * 1024;  // only the bodies of refusals are kept
  get.body_sink = [&file](std::string_view piece) { return file.write(piece); };
  auto answer = options_.client->send(req.context(), get);
  if (file.error) return fail_with(http::Status::internal_server_error, *file.error);
  if (!answer) return fail_with(http::Status::bad_gateway, "download failed: " + answer.error().message());
  if (answer->status != 200)
    return fail_with(http::Status::bad_gateway, fmt::format("download returned {}", answer->status));
  const std::string header = answer->header("X-Checksum-SHA256");

  if (!file.finish()) return fail_with(http::Status::internal_server_error, *file.error);
  if (::chmod(file.path.c_str(), 0755) != 0)
    return fail_with(http::Status::internal_server_error, "chmod failed: " + self_update_errno_text(errno));

  const std::string actual = file.digest.final_hex();
  if (header.empty() || header != actual || wanted != actual) {
    file.remove();
    return http::json(http::Status::internal_server_error,
                      {{"error", "checksum mismatch"}, {"expected", header != actual ? header : wanted}, {"actual", actual}});
  }
  log::info("Binary checksum verified", {{"sha256", actual.substr(0, 16) + "..."}});

  if (auto ran = self_update_run_version(file.path, std::chrono::seconds(30)); !ran)
    return fail_with(http::Status::internal_server_error, "binary self-test failed: " + ran.error().message());

  if (::rename(file.path.c_str(), exe->c_str()) != 0)
    return fail_with(http::Status::internal_server_error, "rename failed: " + self_update_errno_text(errno));
  if (int dir = ::open(std::filesystem::path(*exe).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  log::info("Binary updated, restarting", {{"bytes", file.bytes}, {"path", *exe}});
  options_.end_process();
  return http::json({{"status", "updated"}, {"bytes", file.bytes}});
}

}  // namespace cvbgp::edge::api

#include "update/executable_swap.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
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

extern char** environ;

namespace cvbgp::update {

namespace {

// waitid's P_PIDFD, which this C library's headers do not name yet.
constexpr auto kSwapWaitByPidfd = static_cast<idtype_t>(3);

std::string swap_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// "<exe>.new", created on the first piece, so that a refused download leaves
// no file behind; removed again unless it was renamed into place.
class SwapStagedFile {
 public:
  SwapStagedFile(std::string path, std::uint64_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {}
  SwapStagedFile(const SwapStagedFile&) = delete;
  SwapStagedFile& operator=(const SwapStagedFile&) = delete;
  ~SwapStagedFile() { remove(); }

  const std::string& path() const { return path_; }
  std::uint64_t bytes() const { return bytes_; }
  const std::optional<std::string>& error() const { return error_; }
  SwapFailure::Stage stage() const { return stage_; }
  const std::string& cause() const { return cause_; }

  bool write(std::string_view piece) {
    if (piece.size() > max_bytes_ - bytes_) {
      error_ = max_bytes_ % (1u << 20) == 0 ? fmt::format("download larger than {} MiB", max_bytes_ >> 20)
                                            : fmt::format("download larger than {} bytes", max_bytes_);
      stage_ = SwapFailure::Stage::too_large;
      cause_ = *error_;
      return false;
    }
    if (!open()) return false;
    digest_.update(piece);
    bytes_ += piece.size();
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fail_write(errno);
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Closes the file; a failure to reach the disk is a failed copy.
  bool finish() {
    if (!open()) return false;
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      int err = errno;
      fd_ = -1;
      fail_write(err);
      return false;
    }
    fd_ = -1;
    return true;
  }

  std::string final_hex() { return digest_.final_hex(); }

  // The file was renamed into place: nothing is left to remove.
  void installed() { created_ = false; }

  void remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (created_) ::unlink(path_.c_str());
    created_ = false;
  }

 private:
  bool open() {
    if (opened_) return fd_ >= 0 || !error_;
    opened_ = true;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      fail_create(errno);
      return false;
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      fail_create(errno);
      return false;
    }
    created_ = true;
    return true;
  }

  void fail_write(int err) {
    cause_ = swap_errno_text(err);
    error_ = "download write failed: " + cause_;
    stage_ = SwapFailure::Stage::write;
  }
  void fail_create(int err) {
    cause_ = swap_errno_text(err);
    error_ = "create temp file: " + cause_;
    stage_ = SwapFailure::Stage::create;
  }

  std::string path_;
  std::uint64_t max_bytes_;
  int fd_ = -1;
  bool opened_ = false;
  bool created_ = false;
  std::uint64_t bytes_ = 0;
  crypto::Sha256 digest_;
  std::optional<std::string> error_;  // the whole error text
  SwapFailure::Stage stage_ = SwapFailure::Stage::write;
  std::string cause_;
};

}  // namespace

// The child is made with clone3 and no exit signal, and waited for through
// its pidfd: the daemon gets no SIGCHLD, which would wake every thread
// blocked in a timed socket call with EINTR (an API client's read in the
// same process among them), and no one else's waitpid can reap it. It keeps
// none of the daemon's descriptors but its output pipe: a -version that
// lingers holds no socket.
VersionRun run_version(const std::string& path, std::chrono::milliseconds limit) {
  VersionRun run;
  auto verdict = [&run](base::Result<void> outcome) {
    run.outcome = std::move(outcome);
    return std::move(run);
  };
  std::string arg0 = path;
  std::string arg1 = "-version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return verdict(base::fail("{}", swap_errno_text(errno)));
  int pidfd = -1;
  clone_args args{};
  args.flags = CLONE_PIDFD;
  args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
  args.exit_signal = 0;
  long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid < 0) {
    int err = errno;
    ::close(out[0]);
    ::close(out[1]);
    return verdict(base::fail("{}", swap_errno_text(err)));
  }
  if (pid == 0) {
    // The child: raw system calls only until execve, as after fork in a
    // threaded process. stdout is the pipe (dup2 clears its close-on-exec):
    // the version line must come there, not on stderr.
    long null_fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::syscall(SYS_dup2, null_fd, 0);
      ::syscall(SYS_dup2, null_fd, 2);
    }
    ::syscall(SYS_dup2, out[1], 1);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    const std::uint64_t no_signals = 0;  // the kernel's signal set
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &no_signals, nullptr, sizeof no_signals);
    ::syscall(SYS_execve, argv[0], argv, environ);
    ::syscall(SYS_exit_group, 127);
  }
  ::close(out[1]);

  // The output is read while the child runs, so that a chatty one never
  // blocks on a full pipe; only its first 64 KiB are kept.
  constexpr std::size_t kKept = 64 * 1024;
  std::string& output = run.output;
  bool pipe_open = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool exited = false;
  while (!exited) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p[2] = {{.fd = pidfd, .events = POLLIN, .revents = 0}, {.fd = out[0], .events = POLLIN, .revents = 0}};
    int n = ::poll(p, pipe_open ? 2 : 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) {
      int err = errno;
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
      siginfo_t ignored{};
      ::waitid(kSwapWaitByPidfd, static_cast<id_t>(pidfd), &ignored, WEXITED | __WALL);
      ::close(pidfd);
      ::close(out[0]);
      return verdict(base::fail("{}", swap_errno_text(err)));
    }
    if (n <= 0) continue;
    if (pipe_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buf[4096];
      ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got > 0 && output.size() < kKept)
        output.append(buf, std::min(static_cast<std::size_t>(got), kKept - output.size()));
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) pipe_open = false;
    }
    exited = (p[0].revents & POLLIN) != 0;
  }
  // What it wrote before it ended, without waiting for descendants that
  // may hold the pipe open.
  while (exited && pipe_open) {
    pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[4096];
    ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    if (output.size() < kKept) output.append(buf, std::min(static_cast<std::size_t>(got), kKept - output.size()));
  }
  ::close(out[0]);
  if (!exited) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0U);
  siginfo_t info{};
  int waited;
  do {
    waited = ::waitid(kSwapWaitByPidfd, static_cast<id_t>(pidfd), &info, WEXITED | __WALL);
  } while (waited < 0 && errno == EINTR);
  int wait_err = errno;
  ::close(pidfd);
  if (!exited)
    return verdict(
        base::fail("no answer within {}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  if (waited < 0) return verdict(base::fail("{}", swap_errno_text(wait_err)));
  if (info.si_code == CLD_EXITED && info.si_status == 127)
    return verdict(base::fail("exit status 127 (could not be run)"));
  if (info.si_code == CLD_EXITED && info.si_status != 0) return verdict(base::fail("exit status {}", info.si_status));
  if (info.si_code != CLD_EXITED) return verdict(base::fail("killed by signal {}", info.si_status));
  // Exit status 0 alone proves little: any script manages it.
  if (!output.starts_with(kVersionLinePrefix))
    return verdict(base::fail("its -version output does not begin with \"cv-bgp\""));
  return verdict({});
}

base::Result<void> run_version_check(const std::string& path, std::chrono::milliseconds limit) {
  return run_version(path, limit).outcome;
}

std::mutex& install_mutex() {
  static std::mutex mu;
  return mu;
}

namespace {

// T + ".previous": a hard link where the file system allows one, else a
// copy written beside it and renamed into place.
base::Result<void> swap_keep_previous(const std::string& executable) {
  const std::string previous = executable + ".previous";
  if (::unlink(previous.c_str()) != 0 && errno != ENOENT) return base::fail("{}", swap_errno_text(errno));
  if (::link(executable.c_str(), previous.c_str()) == 0) return {};
  std::error_code ec;
  const std::string staged = previous + ".tmp";
  std::filesystem::remove(staged, ec);
  if (!std::filesystem::copy_file(executable, staged, ec)) return base::fail("{}", ec.message());
  if (::rename(staged.c_str(), previous.c_str()) != 0) {
    int err = errno;
    std::filesystem::remove(staged, ec);
    return base::fail("{}", swap_errno_text(err));
  }
  return {};
}

}  // namespace

std::expected<Swapped, SwapFailure> swap_executable(const SwapPlan& plan, const Fetch& fetch) {
  using Stage = SwapFailure::Stage;
  auto failed = [](Stage stage, std::string message, std::string cause) {
    return std::unexpected(
        SwapFailure{.stage = stage, .error = base::Error(std::move(message)), .cause = base::Error(std::move(cause))});
  };

  SwapStagedFile file(plan.executable + ".new", plan.max_bytes);
  auto source_digest = fetch([&file](std::string_view piece) { return file.write(piece); });
  if (file.error()) return failed(file.stage(), *file.error(), file.cause());
  if (!source_digest)
    return std::unexpected(SwapFailure{
        .stage = Stage::fetch, .error = source_digest.error(), .cause = source_digest.error(), .fetch_failed = true});

  if (!file.finish()) return failed(file.stage(), *file.error(), file.cause());
  if (::chmod(file.path().c_str(), 0755) != 0)
    return failed(Stage::write, "chmod failed: " + swap_errno_text(errno), swap_errno_text(errno));

  const std::string actual = file.final_hex();
  const std::string& source = *source_digest;
  const bool source_refused = source.empty() ? plan.require_source_digest : source != actual;
  const bool fixed_refused = !plan.expected_sha256.empty() && plan.expected_sha256 != actual;
  if (source_refused || fixed_refused || (plan.expected_sha256.empty() && !plan.verify)) {
    return std::unexpected(SwapFailure{.stage = Stage::digest,
                                       .error = base::Error("checksum mismatch"),
                                       .cause = base::Error("checksum mismatch"),
                                       .expected = source_refused ? source : plan.expected_sha256,
                                       .actual = actual});
  }
  if (!plan.expected_sha256.empty())
    base::log::info("Binary checksum verified", {{"sha256", actual.substr(0, 16) + "..."}});

  if (plan.verify) {
    if (auto checked = plan.verify(file.path(), file.bytes(), actual); !checked)
      return failed(Stage::verify, checked.error().message(), checked.error().message());
  } else if (auto ran = run_version_check(file.path(), plan.self_test_limit); !ran) {
    return failed(Stage::self_test, "binary self-test failed: " + ran.error().message(), ran.error().message());
  }

  if (plan.keep_previous) {
    if (auto kept = swap_keep_previous(plan.executable); !kept)
      base::log::warn("Previous build not kept", {{"path", plan.executable + ".previous"}, {"error", kept.error()}});
  }
  if (::rename(file.path().c_str(), plan.executable.c_str()) != 0)
    return failed(Stage::rename, "rename failed: " + swap_errno_text(errno), swap_errno_text(errno));
  file.installed();
  if (int dir =
          ::open(std::filesystem::path(plan.executable).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Swapped{.bytes = file.bytes(), .sha256 = actual};
}

}  // namespace cvbgp::update

// POST /api/update: the new executable is streamed into "<exe>.new" and a
// digest together, checked against the digest the central sent in the body
// and in the download's header, made to print its version, and only then put
// in place of the running one.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "crypto/digest.hpp"
#include "edge/api/remote_admin_routes.hpp"

extern char** environ;

namespace cvbgp::edge::api {

namespace log = base::log;

namespace {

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
base::Result<void> self_update_run_version(const std::string& path, std::chrono::milliseconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string arg0 = path;
  std::string arg1 = "-version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::fail("{}", self_update_errno_text(rc));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return base::fail("{}", self_update_errno_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return base::fail("no answer within {}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return base::fail("exit status {}", WEXITSTATUS(status));
  return base::fail("killed by signal {}", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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

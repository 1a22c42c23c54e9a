#include "support/peers/process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace cvbgp::test::peers {
namespace {

std::vector<char*> c_args(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// In the child: redirect output to `fd` and exec; never returns.
[[noreturn]] void exec_child(std::vector<std::string> argv, int fd, const std::map<std::string, std::string>& env) {
  dup2(fd, 1);
  dup2(fd, 2);
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  setpgid(0, 0);  // its own group: stop() reaches helpers it starts
  // Nothing of the test process (its listening sockets above all) may
  // outlive it in a daemon left running.
  close_range(3, ~0U, 0);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  auto args = c_args(argv);
  execvp(args[0], args.data());
  dprintf(2, "exec %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

bool reap(pid_t pid, std::chrono::milliseconds within, int* status) {
  auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Process::Process(std::vector<std::string> argv, std::filesystem::path log, std::map<std::string, std::string> env) {
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("open " + log.string() + ": " + std::strerror(errno));
  pid_ = fork();
  if (pid_ == 0) exec_child(std::move(argv), fd, env);
  close(fd);
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
}

Process::~Process() { stop(); }

bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Process::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  int status = 0;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  if (!reap(pid_, grace, &status)) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap(pid_, std::chrono::milliseconds(2000), &status);
  }
  kill(-pid_, SIGKILL);  // helpers left in its group
  pid_ = -1;
}

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  char name[] = "/tmp/cvbgp-cmd-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {-1, std::string("mkstemp: ") + std::strerror(errno)};
  unlink(name);
  pid_t pid = fork();
  if (pid == 0) exec_child(argv, fd, {});
  CommandResult result;
  int status = 0;
  if (!reap(pid, timeout, &status)) {
    kill(pid, SIGKILL);
    reap(pid, std::chrono::milliseconds(2000), &status);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return result;
}

TempDir::TempDir(const std::string& prefix) {
  auto pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

}  // namespace cvbgp::test::peers

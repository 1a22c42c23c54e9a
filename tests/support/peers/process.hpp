// Child processes of tests: started with their output in a file, stopped by
// their PID, and short commands run to completion with their output read.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cvbgp::test::peers {

class Process {
 public:
  // Starts `argv` with stdout and stderr appended to `log`. `env` is added
  // to the environment.
  Process(std::vector<std::string> argv, std::filesystem::path log, std::map<std::string, std::string> env = {});
  ~Process();  // stop()
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then SIGKILL after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
};

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit by itself
  std::string output;  // stdout and stderr together
};

// Runs `argv` to its end (killed after `timeout`).
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Polls `done` every 100 ms until it holds or `timeout` passes.
template <typename F>
bool wait_until(F done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    struct timespec ts{0, 100'000'000};
    nanosleep(&ts, nullptr);
  }
}

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace cvbgp::test::peers

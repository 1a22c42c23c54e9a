// Runs a program as a child process for tests: arguments, environment
// additions, stdout and stderr captured to files, signals, bounded waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::test {

// Upper bounds for waits on a child's output. Generous, as a sanitized daemon
// on a loaded machine starts slowly; a passing test never waits them out.
inline constexpr std::chrono::seconds kStartWait{180};  // until a process is up
inline constexpr std::chrono::seconds kLineWait{60};   // a line that follows soon after another

class Process {
 public:
  struct Options {
    std::vector<std::string> args;  // args[0] is the program path
    std::map<std::string, std::string> env;  // added to the test's environment
    std::string workdir;                     // empty = the test's
  };

  // Starts the program; stdout/stderr go to temporary files.
  explicit Process(Options options);
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signo) const;
  // The exit status (128+N for a signal), or nullopt if still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Waits until stderr or stdout holds `text`; false after `timeout`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;

  std::string out() const;
  std::string err() const;

  // Runs to completion (killed after `timeout`) and returns the exit status.
  static int run(Options options, std::string* out, std::string* err,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

// Our listeners that take port 0 log where they bound right after binding:
// "Admin API bound", "Edge API bound" and "Prometheus metrics server bound",
// each with its "ip:port" in "addr". bound_address() waits up to `timeout`
// for the first such line with `message` (in the JSON or the console form)
// and returns its addr; empty when none came. bound_port() is its port, 0
// when none came.
std::string bound_address(const Process& process, std::string_view message,
                          std::chrono::milliseconds timeout = kStartWait);
std::uint16_t bound_port(const Process& process, std::string_view message,
                         std::chrono::milliseconds timeout = kStartWait);

// The folder of the build tree and of the sources, as CTest passes them.
std::string binary_dir();
std::string source_dir();
// A fresh temporary folder removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `text` to `name` inside the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace cvbgp::test

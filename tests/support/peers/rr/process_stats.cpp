/*
 * Reads a process's figures from the text files under /proc and derives idleness from them.
 * wait_idle takes a process_stats sample every half second and compares its CPU total with the one
 * before. A sample that cannot be read, as when the process has gone, ends the wait with an error.
 */
#include "support/peers/rr/process_stats.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace cvbgp::test::rr {

base::Result<ProcessStats> process_stats(pid_t pid) {
  auto dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return base::fail("process {}: no /proc stat", pid);
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return base::fail("process {}: unreadable stat", pid);
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  // Fields 3..13, then utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) fields >> skip;
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return base::fail("process {}: unreadable CPU times", pid);
  ProcessStats s;
  // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s.
  s.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status(dir + "/status");
  while (std::getline(status, line)) {
    // The number follows the key in KiB: "VmRSS: 2048 kB" gives 2097152 bytes. stoull skips the
    // blanks and stops at the unit.
    auto kib = [&](const char* key) {
      return std::stoull(line.substr(std::string(key).size())) * 1024;
    };
    if (line.starts_with("VmRSS:")) s.rss_bytes = kib("VmRSS:");
    if (line.starts_with("VmHWM:")) s.peak_rss_bytes = kib("VmHWM:");
  }
  return s;
}

base::Result<ProcessStats> wait_idle(pid_t pid, std::chrono::seconds timeout) {
  constexpr auto kWindow = std::chrono::milliseconds(500);
  constexpr double kIdleCpu = 0.02;  // CPU seconds a window: timers only
  auto until = std::chrono::steady_clock::now() + timeout;
  auto last = process_stats(pid);
  if (!last) return base::fail(last.error());
  for (;;) {
    std::this_thread::sleep_for(kWindow);
    auto now = process_stats(pid);
    if (!now) return base::fail(now.error());
    // Tested before the deadline, so a process that goes idle in the last window still succeeds.
    if (now->cpu_seconds - last->cpu_seconds < kIdleCpu) return *now;
    if (std::chrono::steady_clock::now() >= until)
      return base::fail("reflector still busy after {} s", timeout.count());
    last = now;
  }
}

}  // namespace cvbgp::test::rr

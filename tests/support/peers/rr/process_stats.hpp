// CPU time and memory of a running process, read from /proc.
#pragma once

#include <chrono>
#include <cstddef>
#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::test::rr {

struct ProcessStats {
  double cpu_seconds = 0;  // user + system
  std::size_t rss_bytes = 0;
  std::size_t peak_rss_bytes = 0;  // VmHWM
};

base::Result<ProcessStats> process_stats(pid_t pid);

// Waits until the process stops using CPU (timers only, over half a second)
// and returns its figures then: work that sends nothing (a reset pass over
// peers that already hold every path) outlasts the clients' quiet and would
// count against the next phase. Errors: still busy after `timeout`.
base::Result<ProcessStats> wait_idle(pid_t pid, std::chrono::seconds timeout);

}  // namespace cvbgp::test::rr

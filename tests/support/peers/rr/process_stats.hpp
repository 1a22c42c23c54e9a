// CPU time and memory of a running process, read from /proc.
#pragma once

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

}  // namespace cvbgp::test::rr

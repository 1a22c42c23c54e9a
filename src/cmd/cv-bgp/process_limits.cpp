#include "cmd/cv-bgp/process_limits.hpp"

#include <malloc.h>
#include <sys/resource.h>

namespace cvbgp::cmd {

void apply_process_limits() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // A fixed threshold also stops glibc from raising it after each large free.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace cvbgp::cmd

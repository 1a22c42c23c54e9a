// A cap on how many heavy test processes (whole daemons, browsers) run at once
// on this machine, whatever ctest's -j. A deliberately overloaded run then
// queues them instead of starving every one of them past its waits.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

namespace cvbgp::test {

enum class SlotKind { daemon, browser };

// The CPUs this process may run on (taskset narrows them).
inline unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// One slot per CPU for daemon tests, one per two CPUs for browser tests
// (a browser, its renderer and a sanitized daemon), never fewer than two.
inline unsigned machine_slots(SlotKind kind) {
  const unsigned cpus = usable_cpus();
  return std::max(2u, kind == SlotKind::browser ? cpus / 2 : cpus);
}

// Waits until this process holds a slot of `kind`, held until it exits. A
// process holds one slot at most: a later call, of any kind, keeps the slot it
// has, and children (a rerun in a network namespace) use their parent's, so
// nothing ever waits while holding a slot.
inline void hold_machine_slot(SlotKind kind) {
  static constexpr const char* kHeld = "CVBGP_TEST_SLOT_HELD";
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (::getenv(kHeld) != nullptr) return;
  const char* tmp = ::getenv("TMPDIR");
  const std::string dir = fmt::format("{}/cvbgp-test-slots", tmp && *tmp ? tmp : "/tmp");
  ::mkdir(dir.c_str(), 01777);
  const std::string_view name = kind == SlotKind::browser ? "browser" : "daemon";
  const unsigned count = machine_slots(kind);
  for (;;) {
    for (unsigned i = 0; i < count; ++i) {
      const std::string path = fmt::format("{}/{}-{}", dir, name, i);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The descriptor stays open: the lock ends with this process.
        ::setenv(kHeld, name.data(), 1);
        return;
      }
      ::close(fd);
    }
    // Another test's exit frees a slot; flock has no way to wait for any one of several.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace cvbgp::test

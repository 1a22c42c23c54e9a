#include "store/file_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"
#include "base/log.hpp"
#include "base/regular_file.hpp"
#include "base/time.hpp"

namespace cvbgp::store {

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash);
}

// Reads the whole file; ENOENT is reported through `missing`.
base::Result<std::string> read_file(const std::string& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) missing = true;
    return base::fail("open {}: {}", path, errno_text(errno));
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail("read {}: {}", path, errno_text(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// "20261215T075512Z": sorts by time and is safe in a file name.
std::string file_stamp(base::Time t) {
  std::string s = base::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
  std::string out;
  for (char c : s)
    if (c != '-' && c != ':') out += c;
  return out;
}

}  // namespace

FileStore::FileStore(std::string path) : path_(std::move(path)) {
  if (auto dir = directory_of(path_); !dir.empty()) (void)base::create_directories(dir, 0755);
}

void FileStore::keep_aside() {
  const std::string base_name = path_ + ".damaged-" + file_stamp(base::now());
  std::string target = base_name;
  struct stat st {};
  for (int i = 1; ::lstat(target.c_str(), &st) == 0; ++i) target = base_name + "-" + std::to_string(i);
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    damaged_in_place_ = true;
    log::error("Could not move damaged state file aside, saves will not replace it",
               {{"path", path_}, {"error", base::Error(errno_text(errno))}});
    return;
  }
  log::warn("Damaged state file moved aside", {{"path", path_}, {"kept_as", target}});
}

base::Result<State> FileStore::load() {
  std::lock_guard lock(mu_);
  // A link or a device is neither read nor moved aside, and no save replaces it.
  if (auto regular = base::regular_file_or_none(path_); !regular) {
    damaged_in_place_ = true;
    return base::fail(regular.error().wrap("reading state file"));
  }
  bool missing = false;
  auto data = read_file(path_, missing);
  if (!data) {
    if (missing) {
      log::info("No state file, starting fresh", {{"path", path_}});
      return State{};
    }
    keep_aside();
    return base::fail(data.error().wrap("reading state file"));
  }
  auto state = decode_state(*data);
  if (!state) {
    keep_aside();
    return base::fail(state.error().wrap("parsing state file"));
  }
  log::info("State loaded from disk", {{"edges", state->edges.size()},
                                       {"fabrics", state->fabrics.size()},
                                       {"static_routes", state->static_routes.size()},
                                       {"community_groups", state->communities.size()},
                                       {"path", path_}});
  damaged_in_place_ = false;
  return state;
}

base::Result<void> FileStore::save(const State& state) {
  std::lock_guard lock(mu_);
  auto text = encode_state(state);
  if (!text) return base::fail(text.error().wrap("marshaling state"));
  if (damaged_in_place_) return base::fail("writing temp state file: damaged state file {} must be moved aside first", path_);
  if (auto regular = base::regular_file_or_none(path_); !regular) return base::fail(regular.error().wrap("writing state file"));
  return base::write_file_atomic(path_, *text, {.what = "state file", .mode = 0600});
}

}  // namespace cvbgp::store

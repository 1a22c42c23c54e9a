#include "api/system/config_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "api/system/config_secrets.hpp"
#include "base/atomic_file.hpp"
#include "base/directories.hpp"
#include "config/config.hpp"

namespace cvbgp::api::sysadmin {
namespace {

constexpr std::size_t kMaxConfigBytes = 8 << 20;

std::string errno_message(int err) { return std::error_code(err, std::generic_category()).message(); }

base::Result<void> write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail("write: {}", errno_message(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Creates `path` (never an existing file or link) with mode 0600 and `data`, flushed to disk.
// errno_out tells an EEXIST apart from other failures.
base::Result<void> write_new_file(const std::string& path, std::string_view data, int& errno_out) {
  errno_out = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    errno_out = errno;
    return base::fail("open {}: {}", path, errno_message(errno_out));
  }
  base::Result<void> r;
  if (::fchmod(fd, 0600) != 0) r = base::fail("chmod {}: {}", path, errno_message(errno));
  if (r) r = write_all_fd(fd, data);
  if (r && ::fsync(fd) != 0) r = base::fail("fsync {}: {}", path, errno_message(errno));
  if (::close(fd) != 0 && r) r = base::fail("close {}: {}", path, errno_message(errno));
  if (!r) ::unlink(path.c_str());
  return r;
}

// The validation directory and what is in it, removed when the save ends.
class ScratchFolder {
 public:
  static base::Result<ScratchFolder> make(const std::string& dir) {
    std::string name = dir + "/.cfg-validate-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) return base::fail("mkdtemp {}: {}", name, errno_message(errno));
    return ScratchFolder(std::move(name));
  }
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// "config-history/config.yaml.<stamp>", with "-1", "-2", ... when a save of
// the same second already took the name.
base::Result<std::string> write_backup(const std::string& dir, std::string_view old_text) {
  const std::string history = dir + "/config-history";
  if (auto r = base::create_directories(history, 0755); !r) return base::fail(r.error());
  const std::string base_name = history + "/config.yaml." + local_stamp();
  for (int n = 0; n < 10000; ++n) {
    std::string name = n == 0 ? base_name : fmt::format("{}-{}", base_name, n);
    int err = 0;
    auto written = write_new_file(name, old_text, err);
    if (written) return name;
    if (err != EEXIST) return base::fail(written.error());
  }
  return base::fail("no free backup name for {}", base_name);
}

std::string directory_of(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

base::Result<std::string> read_config_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail("open {}: {}", path, errno_message(errno));
  struct stat st{};
  base::Result<std::string> out = std::string();
  if (::fstat(fd, &st) != 0) {
    out = base::fail("stat {}: {}", path, errno_message(errno));
  } else if (S_ISDIR(st.st_mode)) {
    out = base::fail("read {}: is a directory", path);
  }
  char buf[65536];
  while (out) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = base::fail("read {}: {}", path, errno_message(errno));
    } else if (n == 0) {
      break;
    } else if (out->size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      out = base::fail("read {}: larger than {} bytes", path, kMaxConfigBytes);
    } else {
      out->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

std::expected<std::string, ConfigReplacer::Failure> ConfigReplacer::replace(const std::string& path,
                                                                             std::string_view text) {
  auto refused = [](base::Error e) { return std::unexpected(Failure{400, std::move(e)}); };
  auto failed = [](base::Error e) { return std::unexpected(Failure{500, std::move(e)}); };

  std::lock_guard lock(mu_);
  const std::string dir = directory_of(path);
  auto current = read_config_text(path);

  auto restored = restore_config_secrets(text, current ? std::optional<std::string_view>(*current) : std::nullopt);
  if (!restored) return refused(restored.error());

  auto scratch = ScratchFolder::make(dir);
  if (!scratch) return failed(scratch.error());
  const std::string candidate = scratch->path() + "/config.yaml";
  int err = 0;
  if (auto w = write_new_file(candidate, *restored, err); !w) return failed(w.error());
  if (auto loaded = config::load(candidate, config::Environment::process()); !loaded)
    return refused(loaded.error().wrap("config validation failed"));

  std::string backup;
  if (current) {
    auto written = write_backup(dir, *current);
    if (!written) return failed(written.error().wrap("backup failed"));
    backup = std::move(*written);
  }

  if (auto w = base::write_file_atomic(path, *restored, {.what = "config", .mode = 0600, .temp_suffix = ".new"}); !w)
    return failed(w.error());
  return backup;
}

}  // namespace cvbgp::api::sysadmin

#include "config/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/directories.hpp"

namespace cvbgp::config {
namespace {

std::string replace_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string replace_folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

struct ReplaceWriteError {
  base::Error error;
  int err;
};

// Creates `path` with exactly `mode` and `data`, flushed to disk; never
// through an existing file or a planted link. With `replace_existing` a file
// already there is removed first, otherwise its EEXIST is the error.
std::expected<void, ReplaceWriteError> replace_write_new(const std::string& path, std::string_view data, mode_t mode,
                                                         bool replace_existing) {
  auto failed = [](int err, base::Error e) { return std::unexpected(ReplaceWriteError{std::move(e), err}); };
  if (replace_existing && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    return failed(err, base::Error(fmt::format("removing leftover {}: {}", path, replace_errno_text(err))));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    const int err = errno;
    return failed(err, base::Error(fmt::format("open {}: {}", path, replace_errno_text(err))));
  }
  std::optional<ReplaceWriteError> error;
  auto note = [&](std::string call) {
    const int err = errno;
    if (!error) error = ReplaceWriteError{base::Error(fmt::format("{}: {}", call, replace_errno_text(err))), err};
  };
  // The umask may have narrowed the mode; set it exactly.
  if (::fchmod(fd, mode) != 0) note("chmod " + path);
  while (!error && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note("write");
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!error && ::fsync(fd) != 0) note("fsync " + path);
  if (::close(fd) != 0) note("close " + path);
  if (!error) return {};
  ::unlink(path.c_str());
  return std::unexpected(std::move(*error));
}

base::Result<void> replace_sync_folder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail("open {}: {}", dir, replace_errno_text(errno));
  base::Result<void> result;
  if (::fsync(fd) != 0) result = base::fail("fsync {}: {}", dir, replace_errno_text(errno));
  ::close(fd);
  return result;
}

// Removes the oldest backups beyond plan.keep_newest; `kept` always stays.
void replace_prune_backups(const BackupPlan& plan, const std::string& kept) {
  if (plan.keep_newest == 0) return;
  struct Old {
    std::filesystem::file_time_type time;
    std::string path;
  };
  std::vector<Old> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(plan.folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(plan.keep_prefix) || !it->is_regular_file(ec) || ec) continue;
    auto time = it->last_write_time(ec);
    if (ec) continue;
    found.push_back({time, it->path().string()});
  }
  if (found.size() <= plan.keep_newest) return;
  std::ranges::sort(found,
                    [](const Old& a, const Old& b) { return std::tie(a.time, a.path) > std::tie(b.time, b.path); });
  std::size_t left = 0;
  for (const auto& f : found) {
    if (f.path == kept || left < plan.keep_newest) {
      ++left;
      continue;
    }
    std::filesystem::remove(f.path, ec);
  }
}

std::expected<std::string, ReplaceFailure> replace_keep_backup(const BackupPlan& plan, std::string_view old_text) {
  if (plan.make_parents) {
    if (auto made = base::create_directories(plan.folder, plan.folder_mode); !made)
      return std::unexpected(ReplaceFailure{ReplaceStep::backup_folder, made.error(), 0, plan.folder});
  } else if (::mkdir(plan.folder.c_str(), plan.folder_mode) != 0 && errno != EEXIST) {
    const int err = errno;
    return std::unexpected(ReplaceFailure{
        ReplaceStep::backup_folder, base::Error(fmt::format("create {}: {}", plan.folder, replace_errno_text(err))),
        err, plan.folder});
  }
  const std::string first = plan.folder + "/" + plan.name;
  const int tries = plan.next_free_name ? 10000 : 1;
  for (int n = 0; n < tries; ++n) {
    std::string name = n == 0 ? first : fmt::format("{}-{}", first, n);
    auto written = replace_write_new(name, old_text, plan.mode, !plan.next_free_name);
    if (written) {
      replace_prune_backups(plan, name);
      (void)replace_sync_folder(plan.folder);
      return name;
    }
    if (!plan.next_free_name || written.error().err != EEXIST)
      return std::unexpected(
          ReplaceFailure{ReplaceStep::backup_file, written.error().error, written.error().err, name});
  }
  return std::unexpected(ReplaceFailure{ReplaceStep::backup_file,
                                        base::Error(fmt::format("no free backup name for {}", first)), 0, first});
}

}  // namespace

std::expected<Replaced, ReplaceFailure> replace_file(const FileReplacement& r, std::string_view text) {
  const std::string staged = r.path + r.staged_suffix;
  if (auto written = replace_write_new(staged, text, r.mode, true); !written)
    return std::unexpected(ReplaceFailure{ReplaceStep::stage, written.error().error, written.error().err, staged});
  auto refused = [&](ReplaceFailure f) {
    ::unlink(staged.c_str());
    return std::unexpected(std::move(f));
  };

  if (r.validate) {
    if (auto proved = r.validate(staged); !proved)
      return refused(ReplaceFailure{ReplaceStep::validate, proved.error(), 0, staged});
  }

  Replaced out;
  if (r.old_text) {
    auto old = r.old_text();
    if (!old) return refused(ReplaceFailure{ReplaceStep::read_old, old.error(), 0, r.path});
    if (*old) {
      auto kept = replace_keep_backup(r.backup, **old);
      if (!kept) return refused(std::move(kept.error()));
      out.backup = std::move(*kept);
    }
  }

  if (::rename(staged.c_str(), r.path.c_str()) != 0) {
    const int err = errno;
    return refused(ReplaceFailure{ReplaceStep::rename,
                                  base::Error(fmt::format("rename {} {}: {}", staged, r.path, replace_errno_text(err))),
                                  err, r.path});
  }
  if (auto synced = replace_sync_folder(replace_folder_of(r.path)); !synced) out.folder_sync_error = synced.error();
  return out;
}

}  // namespace cvbgp::config

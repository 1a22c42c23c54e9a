/*
 * Keeps releases as a JSON index with a folder of files per platform, and opens those files for
 * sending. All index reads share the same reader and parser but differ on failure: load() and
 * load_listed() report no releases, while load_for_change() returns the error. No method here
 * takes the lock; a caller holds mutex() from loading the index until its file changes and save()
 * are done.
 */
#include "api/releases/release_store.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "api/fixed_tables.hpp"
#include "base/atomic_file.hpp"
#include "base/directories.hpp"

namespace cvbgp::api::releases {
namespace {

std::string release_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A missing index is kept apart from a failed read, because a change may start from an empty list
// in the first case but must stop in the second.
enum class IndexRead { ok, missing, failed };

struct IndexText {
  IndexRead how = IndexRead::failed;
  std::string text;   // the index, when ok
  std::string cause;  // why not, when failed
};

IndexText read_release_index(const std::string& path) {
  // With O_NOFOLLOW, an index that is itself a symbolic link fails to open and counts as failed,
  // not missing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {IndexRead::missing, {}, {}};
    return {IndexRead::failed, {}, release_errno_text(errno)};
  }
  IndexText out{IndexRead::ok, {}, {}};
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before it returned data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Drops the text read so far, so that a partial index is not parsed. The message is made
      // before close(), which could change errno.
      out = {IndexRead::failed, {}, release_errno_text(errno)};
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<std::vector<DeployerRelease>> parse_release_index(const std::string& text) {
  auto doc = base::parse_json(text);
  if (!doc) return base::fail(doc.error());
  if (!doc->is_array()) return base::fail("not a list of releases");
  std::vector<DeployerRelease> entries;
  for (const base::Json& j : *doc) {
    DeployerRelease r;
    // One bad entry fails the whole list. Skipping it would let the next save drop that release
    // from the index.
    if (auto ok = decode_json(j, r); !ok) return base::fail(ok.error());
    entries.push_back(std::move(r));
  }
  return entries;
}

}  // namespace

// Create the store before uploads start: the sweep goes by name alone and would also remove the
// spool files of a running upload. It looks at the top level of the directory and leaves the
// platform folders alone. The error_code overloads keep file system errors from throwing out of
// the constructor.
ReleaseStore::ReleaseStore(std::string dir) : dir_(std::move(dir)) {
  (void)base::create_directories(dir_, 0755);
  // Uploads cut short by a crash leave their spooled body and parts here.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir_, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if ((name.starts_with(".body-") || name.starts_with(".part-")) && it->is_regular_file(ec))
      std::filesystem::remove(it->path(), ec);
  }
}

std::string ReleaseStore::index_path() const { return dir_ + "/index.json"; }

std::string ReleaseStore::platform_dir(std::string_view platform) const {
  return dir_ + "/" + std::string(platform);
}

std::string ReleaseStore::bin_path(std::string_view platform, std::string_view version) const {
  // Version 7 for darwin-aarch64 is "<dir>/darwin-aarch64/7.bin".
  return platform_dir(platform) + "/" + std::string(version) + ".bin";
}

std::string ReleaseStore::installer_path(std::string_view platform, std::string_view version) const {
  return platform_dir(platform) + "/" + std::string(version) + ".installer";
}

bool ReleaseStore::valid_names(std::string_view platform, std::string_view version) {
  return matches(release_platform_pattern(), platform) && matches(release_version_pattern(), version);
}

std::vector<DeployerRelease> ReleaseStore::load() const { return load_listed().value_or(std::vector<DeployerRelease>{}); }

std::optional<std::vector<DeployerRelease>> ReleaseStore::load_listed() const {
  IndexText index = read_release_index(index_path());
  // Missing and failed are treated alike here, since a reader has nothing to show in either case.
  if (index.how != IndexRead::ok) return std::nullopt;
  auto entries = parse_release_index(index.text);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

base::Result<std::vector<DeployerRelease>> ReleaseStore::load_for_change() const {
  IndexText index = read_release_index(index_path());
  if (index.how == IndexRead::missing) return std::vector<DeployerRelease>{};
  if (index.how == IndexRead::failed) return base::fail("release index unreadable: {}", index.cause);
  auto entries = parse_release_index(index.text);
  if (!entries) return base::fail(entries.error().wrap("release index unreadable"));
  return entries;
}

base::Result<void> ReleaseStore::save(std::span<const DeployerRelease> entries) const {
  base::Json list = base::Json::array();
  // Entries are written in the order given, which is how the index keeps its upload order.
  for (const DeployerRelease& r : entries) list.push_back(r);
  return base::write_file_atomic(index_path(), list.dump(2), {.what = "release index", .mode = 0644});
}

std::optional<OpenedRelease> ReleaseStore::open_bin(std::string_view platform, std::string_view version) const {
  if (!valid_names(platform, version)) return std::nullopt;
  return open_file(bin_path(platform, version));
}

std::optional<OpenedRelease> ReleaseStore::open_installer(std::string_view platform, std::string_view version) const {
  if (!valid_names(platform, version)) return std::nullopt;
  return open_file(installer_path(platform, version));
}

std::optional<OpenedRelease> ReleaseStore::open_file(std::string path) const {
  auto file = http::OpenFile::open(path);
  if (!file) return std::nullopt;
  struct stat st {};
  // Checks the open descriptor rather than the path, so the answer is about the file that will be
  // sent. A directory or other special file is refused.
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenedRelease{std::move(file), std::move(path), static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace cvbgp::api::releases

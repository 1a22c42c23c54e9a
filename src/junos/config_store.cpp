#include "junos/config_store.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"
#include "base/log.hpp"
#include "junos/internal/version_file_name.hpp"

namespace cvbgp::junos {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIndexFile = "index.json";
constexpr std::string_view kBackupSource = "backup";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string short_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

base::Result<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail("open {}: {}", path, errno_text(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return base::fail("read {}: {}", path, errno_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Creates `path` only when it does not exist yet, so no version file is ever
// overwritten; EEXIST is reported as such for the caller to pick another name.
base::Result<void> write_new_file(const std::string& path, std::string_view data, bool& exists) {
  exists = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    exists = errno == EEXIST;
    return base::fail("open {}: {}", path, errno_text(errno));
  }
  std::size_t done = 0;
  int err = 0;
  while (done < data.size() && err == 0) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return base::fail("write {}: {}", path, errno_text(err));
  }
  return {};
}

const ConfigVersion* find_version(const std::vector<ConfigVersion>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const ConfigVersion& v) { return v.id == id; });
  return it == list.end() ? nullptr : &*it;
}

bool older(const ConfigVersion& a, const ConfigVersion& b) { return a.timestamp < b.timestamp; }

}  // namespace

std::string config_history_dir() {
  const char* env = std::getenv(std::string(kConfigHistoryEnv).c_str());
  return env != nullptr && *env != '\0' ? std::string(env) : std::string(kDefaultConfigHistoryDir);
}

base::Json to_json(const ConfigVersion& v) {
  base::Json j = {{"id", v.id},
                  {"router_id", v.router_id},
                  {"timestamp", base::time_json(v.timestamp)},
                  {"hash", v.hash},
                  {"source", v.source}};
  if (!v.user.empty()) j["user"] = v.user;
  if (!v.comment.empty()) j["comment"] = v.comment;
  j["size"] = v.size;
  j["file_name"] = v.file_name;
  return j;
}

base::Result<void> decode_json(const base::Json& j, ConfigVersion& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("router_id", out.router_id)
      .field("timestamp", out.timestamp)
      .field("hash", out.hash)
      .field("source", out.source)
      .field("user", out.user)
      .field("comment", out.comment)
      .field("size", out.size)
      .field("file_name", out.file_name)
      .finish();
}

ConfigStore::ConfigStore(std::string base_dir, Clock clock) : base_dir_(std::move(base_dir)), clock_(std::move(clock)) {
  // Later writes report their own errors.
  (void)base::create_directories(base_dir_, 0700);
  load_index();
}

std::string ConfigStore::router_dir(std::string_view router_id) const {
  return fmt::format("{}/{}", base_dir_, router_id);
}

void ConfigStore::load_index() {
  const std::string path = fmt::format("{}/{}", base_dir_, kIndexFile);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;

  std::map<std::string, std::vector<ConfigVersion>> versions;
  auto parsed = [&]() -> base::Result<void> {
    auto text = read_file(path);
    if (!text) return base::fail(text.error());
    auto doc = base::parse_json(*text);
    if (!doc) return base::fail(doc.error());
    if (!doc->is_object()) return base::fail("index is not a JSON object");
    return base::ObjectReader(*doc).field("versions", versions).finish();
  }();
  if (!parsed) {
    const std::string aside = fmt::format("{}.damaged-{}", path, base::unix_nanos(base::now()));
    std::string kept = aside;
    if (::rename(path.c_str(), aside.c_str()) != 0) kept = "";
    rebuild_index();
    std::size_t count = 0;
    for (const auto& [router, list] : index_) count += list.size();
    log::warn("Config archive index damaged, rebuilt from version files",
              {{"path", path},
               {"kept_as", kept},
               {"error", parsed.error()},
               {"versions", static_cast<std::uint64_t>(count)}});
    write_index();
    return;
  }
  for (auto& [router, list] : versions) {
    for (auto& v : list) {
      // The index decides which files are read; it must not point outside the archive.
      if (!internal::is_safe_path_component(router) || !internal::is_safe_path_component(v.file_name)) {
        log::warn("Config archive index entry skipped", {{"router", router}, {"file_name", v.file_name}});
        continue;
      }
      index_[router].push_back(std::move(v));
    }
  }
}

void ConfigStore::rebuild_index() {
  index_.clear();
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator(base_dir_, ec)) {
    std::string router = dir.path().filename().string();
    if (!dir.is_directory(ec) || dir.is_symlink(ec) || !internal::is_safe_path_component(router)) continue;
    struct Found {
      internal::VersionFileName name;
      ConfigVersion version;
    };
    std::vector<Found> found;
    for (const auto& file : fs::directory_iterator(dir.path(), ec)) {
      std::string file_name = file.path().filename().string();
      auto name = internal::parse_version_file_name(file_name);
      if (!name || !file.is_regular_file(ec) || file.is_symlink(ec)) continue;
      auto text = read_file(file.path().string());
      if (!text) continue;
      ConfigVersion v{.router_id = router,
                      .timestamp = name->time,
                      .hash = short_hash(*text),
                      .source = name->source,
                      .size = static_cast<std::int64_t>(text->size()),
                      .file_name = file_name};
      found.push_back({std::move(*name), std::move(v)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return std::tie(a.name.time, a.name.sequence, a.version.file_name) <
             std::tie(b.name.time, b.name.sequence, b.version.file_name);
    });
    auto& list = index_[router];
    for (auto& f : found) {
      // File names keep the second only; ids stay unique by stepping a nanosecond.
      while (!ids.insert(fmt::format("cfg-{}", base::unix_nanos(f.version.timestamp))).second)
        f.version.timestamp += std::chrono::nanoseconds(1);
      f.version.id = fmt::format("cfg-{}", base::unix_nanos(f.version.timestamp));
      list.push_back(std::move(f.version));
    }
    if (list.empty()) index_.erase(router);
  }
}

void ConfigStore::write_index() const {
  base::Json versions = base::Json::object();
  for (const auto& [router, list] : index_) {
    base::Json items = base::Json::array();
    for (const auto& v : list) items.push_back(to_json(v));
    versions[router] = std::move(items);
  }
  base::Json doc = {{"versions", std::move(versions)}};
  const std::string path = fmt::format("{}/{}", base_dir_, kIndexFile);
  // Not reported to the caller: memory stays right and the next change rewrites the file.
  if (auto ok = base::write_file_atomic(path, doc.dump(2), {.what = "config archive index", .mode = 0600}); !ok)
    log::warn("Failed to write config archive index", {{"path", path}, {"error", ok.error()}});
}

base::Result<ConfigVersion> ConfigStore::save_config(std::string_view router_id, std::string_view text,
                                                     std::string_view source, std::string_view user,
                                                     std::string_view comment) {
  // Both become parts of a path.
  if (!internal::is_safe_path_component(router_id)) return base::fail("invalid router id {:?}", router_id);
  if (!internal::is_safe_path_component(source)) return base::fail("invalid config source {:?}", source);

  std::unique_lock lock(mu_);
  const std::string dir = router_dir(router_id);
  if (auto ok = base::create_directories(dir, 0700); !ok) return base::fail(ok.error().wrap("write config"));

  const std::string hash = short_hash(text);
  auto it = index_.find(router_id);
  if (it != index_.end()) {
    for (const auto& v : it->second) {
      if (v.hash == hash && v.source == source) return v;
    }
  }

  base::Time t = clock_();
  if (t <= last_save_) t = last_save_ + std::chrono::nanoseconds(1);
  std::string file_name;
  for (int sequence = 1;; ++sequence) {
    file_name = internal::version_file_name(t, source, sequence);
    bool named = it != index_.end() && std::any_of(it->second.begin(), it->second.end(),
                                                   [&](const ConfigVersion& v) { return v.file_name == file_name; });
    if (named) continue;
    bool exists = false;
    auto written = write_new_file(fmt::format("{}/{}", dir, file_name), text, exists);
    if (written) break;
    if (!exists || sequence >= 10000) return base::fail(written.error().wrap("write config"));
  }
  last_save_ = t;

  ConfigVersion v{fmt::format("cfg-{}", base::unix_nanos(t)),
                  std::string(router_id),
                  t,
                  hash,
                  std::string(source),
                  std::string(user),
                  std::string(comment),
                  static_cast<std::int64_t>(text.size()),
                  file_name};
  if (it == index_.end()) it = index_.emplace(std::string(router_id), std::vector<ConfigVersion>{}).first;
  it->second.push_back(v);
  write_index();
  return v;
}

base::Result<std::string> ConfigStore::get_config(std::string_view router_id, std::string_view version_id) const {
  std::shared_lock lock(mu_);
  auto it = index_.find(router_id);
  const ConfigVersion* v = it == index_.end() ? nullptr : find_version(it->second, version_id);
  if (v == nullptr) return base::fail("version not found");
  return read_file(fmt::format("{}/{}", router_dir(router_id), v->file_name));
}

std::vector<ConfigVersion> ConfigStore::list_versions(std::string_view router_id) const {
  std::shared_lock lock(mu_);
  auto it = index_.find(router_id);
  if (it == index_.end()) return {};
  std::vector<ConfigVersion> out = it->second;
  std::stable_sort(out.begin(), out.end(), [](const ConfigVersion& a, const ConfigVersion& b) { return older(b, a); });
  return out;
}

base::Result<void> ConfigStore::delete_version(std::string_view router_id, std::string_view version_id) {
  std::unique_lock lock(mu_);
  auto it = index_.find(router_id);
  const ConfigVersion* v = it == index_.end() ? nullptr : find_version(it->second, version_id);
  if (v == nullptr) return base::fail("version not found");
  ::unlink(fmt::format("{}/{}", router_dir(router_id), v->file_name).c_str());
  it->second.erase(it->second.begin() + (v - it->second.data()));
  if (it->second.empty()) index_.erase(it);
  write_index();
  return {};
}

int ConfigStore::prune(std::string_view router_id, int keep) {
  std::unique_lock lock(mu_);
  keep = std::max(keep, 0);
  auto it = index_.find(router_id);
  if (it == index_.end() || it->second.size() <= static_cast<std::size_t>(keep)) return 0;
  auto& list = it->second;
  std::stable_sort(list.begin(), list.end(), older);
  const std::size_t candidates = list.size() - static_cast<std::size_t>(keep);
  std::vector<ConfigVersion> kept;
  int deleted = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i < candidates && list[i].source == kBackupSource) {
      ::unlink(fmt::format("{}/{}", router_dir(router_id), list[i].file_name).c_str());
      ++deleted;
    } else {
      kept.push_back(std::move(list[i]));
    }
  }
  list = std::move(kept);
  if (list.empty()) index_.erase(it);
  write_index();
  return deleted;
}

}  // namespace cvbgp::junos

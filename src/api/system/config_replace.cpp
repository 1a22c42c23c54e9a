/*
 * Reads a configuration file up to a size limit, and replaces one with a new text. A replacement
 * holds a mutex from start to end and reads the current file once; that single copy supplies the
 * masked secrets, the configuration the path check compares with, and the backup.
 * config::replace_file does the staging, backup and rename and calls back for validation and the
 * old text. A failure carries 400 when the posted text is at fault and 500 when a file operation
 * is.
 */
#include "api/system/config_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "api/system/config_secrets.hpp"
#include "config/config.hpp"
#include "config/file_replace.hpp"
#include "config/pushed_paths.hpp"
#include "config/secret_keys.hpp"

namespace cvbgp::api::sysadmin {
namespace {

constexpr std::size_t kMaxConfigBytes = 8 << 20;

std::string errno_message(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// A bare name such as config.yaml has an empty parent and gives ".", since an empty result would
// put the backup folder at the file system root.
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
  // An error stored in out ends the loop, or keeps it from starting, so the one close below serves
  // every path after a successful open.
  while (out) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out = base::fail("read {}: {}", path, errno_message(errno));
    } else if (n == 0) {
      break;
    } else if (out->size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      // Tested before the append and on the bytes really read, not on st_size, so a file that
      // grows meanwhile is caught too. Exactly 8388608 bytes still pass.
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
  // A failed read does not end the replacement: it counts as having no current file. Then there is
  // no backup, and a text with masked values is refused because nothing can fill them.
  auto current = read_config_text(path);

  // Before a masked value takes the file's secret: an alias would show it elsewhere.
  if (auto r = config::check_secret_anchors(text); !r) return refused(r.error());
  auto restored = restore_config_secrets(text, current ? std::optional<std::string_view>(*current) : std::nullopt);
  if (!restored) return refused(restored.error());

  // "config-history/config.yaml.<stamp>", with "-1", "-2", ... when a save of
  // the same second already took the name.
  config::FileReplacement replacement{
      .path = path,
      .staged_suffix = ".new",
      .mode = 0600,
      .validate = [&path, &current](const std::string& staged) -> base::Result<void> {
        // Loads the staged file, not the text in memory, so what is proved is what was written.
        const auto env = config::Environment::process();
        auto loaded = config::load(staged, env);
        if (!loaded) return base::fail(loaded.error());
        std::optional<config::Config> held;
        if (current) {
          // A current file that does not load leaves held empty, and the path check gets a null
          // pointer; a broken file can thus still be replaced.
          if (auto c = config::load_text(*current, env)) held = std::move(*c);
        }
        return config::check_pushed_file_paths(*loaded, config::pushed_file_folders(path, env.executable_path),
                                               held ? &*held : nullptr);
      },
      .old_text = [&current]() -> base::Result<std::optional<std::string>> {
        if (!current) return std::nullopt;
        return *current;
      },
      .backup = {.folder = dir + "/config-history",
                 .folder_mode = 0755,
                 .make_parents = true,
                 .name = "config.yaml." + local_stamp(),
                 .next_free_name = true,
                 .mode = 0600,
                 .keep_newest = config::kKeptConfigBackups,
                 .keep_prefix = "config.yaml."},
  };
  // Writes the restored text, not the posted one, which may still hold placeholders.
  auto replaced = config::replace_file(replacement, *restored);
  if (!replaced) {
    const auto& f = replaced.error();
    switch (f.step) {
      case config::ReplaceStep::validate:
        return refused(f.error.wrap("config validation failed"));
      case config::ReplaceStep::stage:
        return failed(f.error.wrap("writing temp config"));
      case config::ReplaceStep::read_old:
      case config::ReplaceStep::backup_folder:
      case config::ReplaceStep::backup_file:
        return failed(f.error.wrap("backup failed"));
      case config::ReplaceStep::rename:
        return failed(f.error.wrap("renaming config"));
    }
  }
  // replace_file has succeeded by now, so unlike the failures above, this 500 does not mean that
  // the old file is still in place.
  if (replaced->folder_sync_error) return failed(replaced->folder_sync_error->wrap("syncing directory of config"));
  return replaced->backup;
}

}  // namespace cvbgp::api::sysadmin

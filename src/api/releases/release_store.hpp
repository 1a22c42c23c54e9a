// The release directory: "index.json" (every release, in upload order) and
// one folder per platform with "<version>.bin" and "<version>.installer".
// Nothing is kept in memory: every call reads the index again.
//
// The lock serialises uploads and deletes (exclusive, around each whole
// change of the index and the files) against readers (shared); callers take
// it once per request through mutex().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/releases/deployer_release.hpp"
#include "base/error.hpp"
#include "http/response.hpp"

namespace cvbgp::api::releases {

// A release file opened for sending: the bytes of this open file stay what
// they were when it was opened, whatever replaces the name meanwhile.
struct OpenedRelease {
  std::shared_ptr<http::OpenFile> file;
  std::string path;  // the name it was opened under (the digest cache's key)
  std::uint64_t size = 0;
};

class ReleaseStore {
 public:
  // Creates the directory and its parents (0755); a failure shows later as
  // the error of the first write. Removes what uploads cut short by a crash
  // left behind.
  explicit ReleaseStore(std::string dir);
  ReleaseStore(const ReleaseStore&) = delete;
  ReleaseStore& operator=(const ReleaseStore&) = delete;

  const std::string& dir() const { return dir_; }
  std::string index_path() const;
  std::string platform_dir(std::string_view platform) const;
  // Paths are made only of names that match the release patterns: check
  // them first (valid_names).
  std::string bin_path(std::string_view platform, std::string_view version) const;
  std::string installer_path(std::string_view platform, std::string_view version) const;
  // A platform and version that can name files here.
  static bool valid_names(std::string_view platform, std::string_view version);

  // For readers: every entry, or none when the index is missing, unreadable
  // or not a list of releases.
  std::vector<DeployerRelease> load() const;
  // As load(), but nothing (not an empty list) when there is no readable index.
  std::optional<std::vector<DeployerRelease>> load_listed() const;
  // For a change: a missing index is an empty list; one that cannot be read
  // or parsed fails with "release index unreadable: <cause>", so a change
  // never replaces releases it could not see.
  base::Result<std::vector<DeployerRelease>> load_for_change() const;
  // Two-space-indented JSON to "index.json.tmp" (0644), renamed over the index.
  base::Result<void> save(std::span<const DeployerRelease> entries) const;

  // The executable or installer of a release, opened; nothing for names
  // that fail the patterns (no file is touched then) or a file that cannot
  // be opened.
  std::optional<OpenedRelease> open_bin(std::string_view platform, std::string_view version) const;
  std::optional<OpenedRelease> open_installer(std::string_view platform, std::string_view version) const;

  std::shared_mutex& mutex() const { return mu_; }

 private:
  std::optional<OpenedRelease> open_file(std::string path) const;

  std::string dir_;
  mutable std::shared_mutex mu_;
};

}  // namespace cvbgp::api::releases

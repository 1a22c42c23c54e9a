// The archive of routers' configuration texts: one file per version under a
// directory per router, and "index.json" listing every version. It stores
// what its callers hand it and never talks to a router.
//
// Thread-safe: saves, deletes and prunes take the write lock, fetches and
// listings the read lock. Directories are created 0700 and files 0600, since
// configurations carry router secrets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::junos {

struct ConfigVersion {
  std::string id;  // "cfg-<unix nanoseconds>"
  std::string router_id;
  base::Time timestamp{};
  std::string hash;  // first 12 hex digits of the text's SHA-256
  std::string source;
  std::string user;
  std::string comment;
  std::int64_t size = 0;
  std::string file_name;  // inside the router's directory
};

inline constexpr std::string_view kConfigHistoryEnv = "CV_BGP_CONFIG_HISTORY";
inline constexpr std::string_view kDefaultConfigHistoryDir = "/opt/cv-bgp/config-history";

// The archive directory: $CV_BGP_CONFIG_HISTORY when set and not empty, else the default.
std::string config_history_dir();

base::Json to_json(const ConfigVersion& v);
base::Result<void> decode_json(const base::Json& j, ConfigVersion& out);

class ConfigStore {
 public:
  using Clock = std::function<base::Time()>;

  // Never fails: a missing index starts an empty archive; a damaged one is
  // kept aside as "index.json.damaged-<unix nanoseconds>" and the index is
  // rebuilt from the version files.
  explicit ConfigStore(std::string base_dir, Clock clock = base::now);

  // A text already archived for the router under the same source returns
  // that version and writes nothing.
  base::Result<ConfigVersion> save_config(std::string_view router_id, std::string_view text, std::string_view source,
                                          std::string_view user, std::string_view comment);
  base::Result<std::string> get_config(std::string_view router_id, std::string_view version_id) const;
  // Newest first.
  std::vector<ConfigVersion> list_versions(std::string_view router_id) const;
  base::Result<void> delete_version(std::string_view router_id, std::string_view version_id);
  // Deletes the versions of source "backup" among all but the newest `keep`;
  // returns how many were deleted.
  int prune(std::string_view router_id, int keep);

  const std::string& base_dir() const { return base_dir_; }

 private:
  void load_index();
  void rebuild_index();
  void write_index() const;
  std::string router_dir(std::string_view router_id) const;

  mutable std::shared_mutex mu_;
  std::string base_dir_;
  Clock clock_;
  base::Time last_save_{};
  std::map<std::string, std::vector<ConfigVersion>, std::less<>> index_;  // oldest first
};

}  // namespace cvbgp::junos

// One release of the field tool in the release index: the executable of one
// platform, its optional installer, and where both came from.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api::releases {

struct DeployerRelease {
  std::string platform;        // "darwin-aarch64"
  std::string version;         // the release number the server assigned, decimal text
  std::string commit;          // normalised source commit; empty: none
  std::string source_version;  // the build's own version text, informational
  std::string sha256;          // of the executable, lower-case hex
  std::int64_t size = 0;       // of the executable, bytes
  std::string notes;
  std::string uploaded_by;
  base::Time uploaded_at = base::zero_time();
  std::string installer_name;  // empty: no installer
  std::string installer_sha256;
  std::int64_t installer_size = 0;

  bool has_installer() const { return !installer_name.empty(); }

  friend bool operator==(const DeployerRelease&, const DeployerRelease&) = default;
};

// Keys in a fixed order; empty texts and a zero installer size left out;
// the upload time in the daemon's local zone.
void to_json(base::Json& j, const DeployerRelease& r);
base::Result<void> decode_json(const base::Json& j, DeployerRelease& out);

}  // namespace cvbgp::api::releases

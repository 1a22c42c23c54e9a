// Names of archived configuration files: the save time in local time to the
// second and the source, "2025-03-01_14-05-09_pre-change.conf". A second file
// of the same second and source gets ".2", ".3", ... after the seconds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/time.hpp"

namespace cvbgp::junos::internal {

// `sequence` 0 or 1 gives the plain name.
std::string version_file_name(base::Time t, std::string_view source, int sequence = 0);

struct VersionFileName {
  base::Time time;   // to the second
  int sequence = 1;  // 1 for the plain name
  std::string source;
};
std::optional<VersionFileName> parse_version_file_name(std::string_view name);

// A router id or source usable as one path component: letters, digits and
// . _ - : @ +, not beginning with ".", at most 128 characters.
bool is_safe_path_component(std::string_view s);

}  // namespace cvbgp::junos::internal

// How releases are numbered and ordered: one number per source commit across
// all platforms, versions compared position by position.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "api/releases/deployer_release.hpp"
#include "base/error.hpp"

namespace cvbgp::api::releases {

// Whether `a` comes before `b`: the "."-separated positions compared in
// turn, as numbers where both are decimal integers, else byte-wise; of two
// texts equal as far as both go, the shorter first. "9" < "10",
// "1.9" < "1.10", "1.0" < "1.0.1", "2" < "b".
bool version_less(std::string_view a, std::string_view b);

// White space trimmed, lower-cased, a trailing "+dirty" dropped; empty is
// no commit. Fails with "commit must be a 6-40 char git hash".
base::Result<std::string> normalize_commit(std::string_view text);

// One more than the largest release number of all platforms (the text before
// a version's first "." read as a decimal number; others ignored); "1" first.
std::string next_release_version(std::span<const DeployerRelease> entries);

// Each platform's entry with the greatest version; of equal versions, the
// first in `entries`.
std::map<std::string, DeployerRelease> latest_releases(std::span<const DeployerRelease> entries);

}  // namespace cvbgp::api::releases

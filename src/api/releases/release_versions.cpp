/*
 * Orders dotted version texts, cleans up commit hashes, and derives the next release number and
 * the newest entry per platform from a list of releases. The functions keep no state and work on
 * their arguments alone. Numbering looks just at a version's first position, while picking the
 * newest goes through the full comparison; both rest on one strict decimal parser that yields
 * nothing for malformed text.
 */
#include "api/releases/release_versions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "api/fixed_tables.hpp"
#include "base/ascii.hpp"

namespace cvbgp::api::releases {
namespace {

// A decimal integer, the whole text; nothing for anything else (a sign too).
std::optional<std::uint64_t> release_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit without an error, so the end check is what rejects
  // "1a"; a number beyond 64 bits sets ec and counts as no number either.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view release_trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

bool version_less(std::string_view a, std::string_view b) {
  for (;;) {
    const auto ad = a.find('.');
    const auto bd = b.find('.');
    const std::string_view ap = a.substr(0, ad);
    const std::string_view bp = b.substr(0, bd);
    if (ap != bp) {
      const auto an = release_decimal(ap);
      const auto bn = release_decimal(bp);
      if (an && bn && *an != *bn) return *an < *bn;
      if (!(an && bn)) return ap < bp;
      // Equal numbers written differently ("01" and "1"): the same position.
    }
    const bool a_more = ad != std::string_view::npos;
    const bool b_more = bd != std::string_view::npos;
    // Reached with all positions so far equal: "1.0" against "1.0.1" gives true, while the
    // reverse, or two texts ending together, gives false, so a version never precedes itself.
    if (!a_more || !b_more) return !a_more && b_more;
    a.remove_prefix(ad + 1);
    b.remove_prefix(bd + 1);
  }
}

base::Result<std::string> normalize_commit(std::string_view text) {
  std::string commit = base::to_lower(release_trim(text));
  if (commit.ends_with("+dirty")) commit.resize(commit.size() - 6);
  if (commit.empty()) return std::string();
  if (!matches(release_commit_pattern(), commit)) return base::fail("commit must be a 6-40 char git hash");
  return commit;
}

std::string next_release_version(std::span<const DeployerRelease> entries) {
  std::uint64_t highest = 0;
  for (const DeployerRelease& e : entries) {
    const std::string_view v = e.version;
    // "9.2", "10" and "beta" leave 10 as the highest, so the result is "11"; with no readable
    // number it is "1".
    if (auto n = release_decimal(v.substr(0, v.find('.')))) highest = std::max(highest, *n);
  }
  return std::to_string(highest + 1);
}

std::map<std::string, DeployerRelease> latest_releases(std::span<const DeployerRelease> entries) {
  std::map<std::string, DeployerRelease> latest;
  for (const DeployerRelease& e : entries) {
    auto it = latest.find(e.platform);
    if (it == latest.end())
      latest.emplace(e.platform, e);
    else if (version_less(it->second.version, e.version))
      it->second = e;
  }
  return latest;
}

}  // namespace cvbgp::api::releases

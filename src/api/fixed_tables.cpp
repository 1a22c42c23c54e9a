/*
 * Serves constant tables and patterns to the admin API. The string tables are compile-time arrays
 * handed out as spans, while the parsed networks, the patterns and the shared error are
 * function-local statics: each is built at its first use, exactly once even when threads race, and
 * stays for the rest of the run. Callers therefore hold the returned references and spans without
 * owning anything.
 */
#include "api/fixed_tables.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace cvbgp::api {

namespace {

constexpr std::array<std::string_view, 19> kBogonTexts = {
    "0.0.0.0/8",       "10.0.0.0/8",      "100.64.0.0/10", "127.0.0.0/8",     "169.254.0.0/16",
    "172.16.0.0/12",   "192.0.0.0/24",    "192.0.2.0/24",  "192.168.0.0/16",  "198.18.0.0/15",
    "198.51.100.0/24", "203.0.113.0/24",  "224.0.0.0/3",   "::/8",            "100::/64",
    "2001:db8::/32",   "fc00::/7",        "fe80::/10",     "ff00::/8",
};

constexpr std::array<std::string_view, 2> kBackboneGroups = {"CV-BACKBONE", "IBGP-BACKBONE"};
constexpr std::array<std::string_view, 4> kWaveStatuses = {"planned", "turning_up", "live", "decommissioned"};
constexpr std::array<std::string_view, 7> kDeployerStages = {
    "plan_fetched", "router_applied", "router_confirmed", "switch_applied", "verified", "failed", "live"};

// A text that does not parse is left out silently, so a mistyped entry shortens the list instead
// of stopping the program.
const std::vector<base::Prefix>& bogons() {
  static const std::vector<base::Prefix> nets = [] {
    std::vector<base::Prefix> out;
    for (auto text : kBogonTexts)
      if (auto p = base::Prefix::parse(text)) out.push_back(*p);
    return out;
  }();
  return nets;
}

}  // namespace

std::span<const base::Prefix> bogon_nets() { return bogons(); }

bool is_bogon(std::string_view text) {
  auto p = base::Prefix::parse(text);
  if (!p) return false;
  return std::ranges::any_of(bogons(), [&](const base::Prefix& net) { return net.contains(p->address()); });
}

std::span<const std::string_view> backbone_groups() { return kBackboneGroups; }
bool is_backbone_group(std::string_view name) { return std::ranges::find(kBackboneGroups, name) != kBackboneGroups.end(); }

const RE2& release_platform_pattern() { static const RE2 p("^[a-z0-9][a-z0-9_-]{1,31}$"); return p; }
const RE2& release_version_pattern() { static const RE2 p("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"); return p; }
const RE2& release_commit_pattern() { static const RE2 p("^[0-9a-f]{6,40}$"); return p; }
const RE2& announce_prefix_pattern() { static const RE2 p("^[0-9a-fA-F:.]+/[0-9]+$"); return p; }
const RE2& bridge_domain_name_pattern() { static const RE2 p("^[A-Za-z0-9][A-Za-z0-9_.-]*$"); return p; }
const RE2& trunk_port_pattern() { static const RE2 p("^[a-z][a-zA-Z0-9/:-]*$"); return p; }
const RE2& filter_term_name_pattern() { static const RE2 p("^[A-Za-z0-9][A-Za-z0-9_.-]*$"); return p; }
// The port part admits no dot, so exactly one dot splits it from the digits: ge-0/0/1.100 matches,
// ge-0/0/1 does not.
const RE2& filter_attachment_pattern() { static const RE2 p(R"(^[a-z][a-zA-Z0-9/:-]*\.[0-9]+$)"); return p; }
const RE2& shared_list_name_pattern() { static const RE2 p("^[A-Za-z][A-Za-z0-9_-]*$"); return p; }
const RE2& template_name_pattern() { static const RE2 p("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"); return p; }

bool matches(const RE2& pattern, std::string_view text) { return RE2::FullMatch(text, pattern); }

std::span<const std::string_view> wave_statuses() { return kWaveStatuses; }
std::span<const std::string_view> deployer_stages() { return kDeployerStages; }

const base::Error& err_wave_exists() {
  static const base::Error e("wave already exists");
  return e;
}

}  // namespace cvbgp::api

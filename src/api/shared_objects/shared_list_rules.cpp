/*
 * Turns prefix text into one canonical spelling and works out the commands that make a router's
 * prefix-list match a wanted one. canonical_prefix is the base: normalize_prefixes applies it to a
 * whole list, while shared_list_sync_commands applies it to the router's entries only, so
 * `desired` must already be canonical, as normalize_prefixes returns it. Name validation stands
 * apart from the prefix work. Nothing here keeps state or talks to a router.
 */
#include "api/shared_objects/shared_list_rules.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "api/fixed_tables.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"

namespace cvbgp::api {

namespace {

constexpr std::size_t kMaxSharedListName = 63;

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ::ffff:a.b.c.d as a.b.c.d; any other address unchanged.
base::IpAddress unmapped_address(const base::IpAddress& a) {
  if (!a.is_v6()) return a;
  const std::uint8_t* b = a.data();
  for (int i = 0; i < 10; ++i)
    if (b[i] != 0) return a;
  if (b[10] != 0xff || b[11] != 0xff) return a;
  return base::IpAddress::v4(b + 12);
}

// The canonical form of a router's entry, or its own text when it is no prefix.
std::string router_entry_key(const std::string& entry) {
  auto canonical = canonical_prefix(entry);
  return canonical ? std::move(*canonical) : entry;
}

}  // namespace

base::Result<void> validate_shared_list_name(std::string_view name) {
  if (!RE2::FullMatch(name, shared_list_name_pattern()))
    return base::fail("list name must match [A-Za-z][A-Za-z0-9_-]* (got {:?})", name);
  if (name.size() > kMaxSharedListName) return base::fail("list name too long (max 63)");
  // Only the comparison uses upper case, so "corv" and "as-65001" are refused too, while an
  // accepted name keeps its own case.
  const std::string upper = upper_ascii(name);
  constexpr std::array<std::string_view, 3> kManaged = {"CORV", "CORV6", "BOGON-LIST"};
  if (std::ranges::find(kManaged, upper) != kManaged.end())
    return base::fail("{} is a managed convention list — edit it per-router via the BGP intent, not as a shared list",
                      upper);
  if (upper.starts_with("AS-")) return base::fail("AS-* lists are per-peer import mirrors owned by the BGP intent engine");
  return {};
}

base::Result<std::string> canonical_prefix(std::string_view text) {
  const std::string_view trimmed = base::trim_space(text);
  if (trimmed.empty()) return base::fail("empty prefix");
  if (trimmed.find('/') == std::string_view::npos) {
    auto address = base::IpAddress::parse(trimmed);
    if (!address) return base::fail("invalid IP {:?}", trimmed);
    const auto a = unmapped_address(*address);
    return fmt::format("{}/{}", a.to_string(), a.bits());
  }
  auto prefix = base::Prefix::parse(trimmed);
  if (!prefix) return base::fail("invalid prefix {:?}", trimmed);
  return fmt::format("{}/{}", prefix->address().to_string(), prefix->length());
}

base::Result<std::vector<std::string>> normalize_prefixes(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const auto& text : texts) {
    auto canonical = canonical_prefix(text);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    out.push_back(std::move(*canonical));
  }
  std::ranges::sort(out);
  const auto repeated = std::ranges::unique(out);
  out.erase(repeated.begin(), repeated.end());
  return out;
}

SharedListCommands shared_list_sync_commands(std::string_view name, const std::vector<std::string>& router_entries,
                                             const std::vector<std::string>& desired) {
  // Stays index for index with `router_entries`, because the delete loop looks up by key but
  // prints the router's text. `have` holds views into these strings, so they must not change once
  // it is built.
  std::vector<std::string> router_keys;
  router_keys.reserve(router_entries.size());
  for (const auto& entry : router_entries) router_keys.push_back(router_entry_key(entry));
  const std::unordered_set<std::string_view> have(router_keys.begin(), router_keys.end());
  const std::unordered_set<std::string_view> want(desired.begin(), desired.end());

  SharedListCommands out;
  for (const auto& prefix : desired) {
    if (have.contains(prefix)) continue;
    out.commands.push_back(fmt::format("set policy-options prefix-list {} {}", name, prefix));
    ++out.added;
  }
  for (std::size_t i = 0; i < router_entries.size(); ++i) {
    if (want.contains(router_keys[i])) continue;
    out.commands.push_back(fmt::format("delete policy-options prefix-list {} {}", name, router_entries[i]));
    ++out.removed;
  }
  return out;
}

}  // namespace cvbgp::api

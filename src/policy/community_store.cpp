#include "policy/community_store.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

namespace cvbgp::policy {

CommunityEntry CommunityStore::entry(std::string id, std::string name, std::uint16_t n, std::string description) const {
  return CommunityEntry{.id = std::move(id),
                        .name = std::move(name),
                        .value = own_community(asn_, n),
                        .junos_value = junos_community(asn_, n),
                        .description = std::move(description)};
}

void CommunityStore::seed_defaults() {
  auto group = [](const char* id, const char* name, const char* description, std::uint16_t start, std::uint16_t end,
                  std::vector<CommunityEntry> entries) {
    return CommunityGroup{.id = id,
                          .name = name,
                          .description = description,
                          .range_start = start,
                          .range_end = end,
                          .entries = std::move(entries)};
  };
  const std::vector<CommunityGroup> defaults = {
      group("standard", "Standard", "Core routing communities", 100, 199,
            {entry("customer-route", "Customer Route", 100, "Tags customer-originated routes"),
             entry("internal-route", "Internal Route", 200, "Tags internal/infrastructure routes"),
             entry("blackhole", "Blackhole", 666, "Blackhole traffic to this prefix"),
             CommunityEntry{.id = "no-export",
                            .name = "No Export",
                            .value = "65535:65281",
                            .junos_value = "no-export",
                            .description = "Do not export to external peers"}}),
      group("location", "Location", "Route origin location tagging", 101, 199,
            {entry("loc-hou", "Houston", 101, "Route originated in Houston, TX"),
             entry("loc-kc", "Kansas City", 102, "Route originated in Kansas City, MO"),
             entry("loc-orl", "Orlando", 103, "Route originated in Orlando, FL"),
             entry("loc-lax", "Los Angeles", 104, "Route originated in Los Angeles, CA")}),
      group("action", "Action", "Route manipulation communities", 201, 299,
            {entry("prepend-1x", "Prepend 1x", 201, "AS-path prepend 1x to all upstreams"),
             entry("prepend-2x", "Prepend 2x", 202, "AS-path prepend 2x to all upstreams"),
             entry("prepend-3x", "Prepend 3x", 203, "AS-path prepend 3x to all upstreams")}),
      group("selective", "Selective Export", "Control export to specific upstreams", 301, 399,
            {entry("no-cogent", "No Cogent", 301, "Do not export to Cogent (AS174)"),
             entry("no-wholesale", "No Wholesale", 302, "Do not export to wholesale transit")}),
  };
  for (const auto& g : defaults) {
    if (!groups_.contains(g.id)) order_.push_back(g.id);
    groups_[g.id] = g;
  }
}

std::vector<CommunityGroup> CommunityStore::list_groups() const {
  std::shared_lock lock(mu_);
  std::vector<CommunityGroup> out;
  out.reserve(order_.size());
  for (const auto& id : order_) {
    if (auto it = groups_.find(id); it != groups_.end()) out.push_back(it->second);
  }
  return out;
}

std::optional<CommunityGroup> CommunityStore::get_group(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = groups_.find(id);
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

void CommunityStore::create_group(CommunityGroup group) {
  std::unique_lock lock(mu_);
  if (!groups_.contains(group.id)) order_.push_back(group.id);
  std::string id = group.id;
  groups_[id] = std::move(group);
}

void CommunityStore::delete_group(const std::string& id) {
  std::unique_lock lock(mu_);
  if (groups_.erase(id) == 0) return;
  if (auto it = std::find(order_.begin(), order_.end(), id); it != order_.end()) order_.erase(it);
}

std::uint16_t CommunityStore::next_available_value(const CommunityGroup& group) const {
  const std::string prefix = fmt::format("{}:", asn_);
  std::set<std::uint32_t> used;
  for (const auto& e : group.entries) {
    if (e.value.size() <= prefix.size() || !e.value.starts_with(prefix)) continue;
    // A last field that is not a number of 0 to 65535 marks nothing.
    std::string_view last = std::string_view(e.value).substr(e.value.rfind(':') + 1);
    std::uint16_t n = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), n);
    if (ec == std::errc() && end == last.data() + last.size() && !last.empty()) used.insert(n);
  }
  for (std::uint32_t n = group.range_start; n <= group.range_end; ++n) {
    if (!used.contains(n)) return static_cast<std::uint16_t>(n);
  }
  return static_cast<std::uint16_t>(group.range_end + 1);
}

base::Result<CommunityEntry> CommunityStore::add_entry(const std::string& group_id, CommunityEntry entry) {
  std::unique_lock lock(mu_);
  auto it = groups_.find(group_id);
  if (it == groups_.end()) return base::fail("group {} not found", group_id);
  CommunityGroup& group = it->second;
  if (entry.value.empty()) {
    std::uint16_t n = next_available_value(group);
    entry.value = own_community(asn_, n);
    entry.junos_value = junos_community(asn_, n);
  } else if (entry.junos_value.empty()) {
    entry.junos_value = entry.value;
  }
  if (entry.id.empty()) entry.id = fmt::format("{}-{}", group_id, group.entries.size() + 1);
  group.entries.push_back(entry);
  return entry;
}

base::Result<void> CommunityStore::remove_entry(const std::string& group_id, const std::string& entry_id) {
  std::unique_lock lock(mu_);
  auto it = groups_.find(group_id);
  if (it == groups_.end()) return base::fail("group {} not found", group_id);
  auto& entries = it->second.entries;
  auto found = std::find_if(entries.begin(), entries.end(), [&](const CommunityEntry& e) { return e.id == entry_id; });
  if (found == entries.end()) return base::fail("entry {} not found in group {}", entry_id, group_id);
  entries.erase(found);
  return {};
}

}  // namespace cvbgp::policy

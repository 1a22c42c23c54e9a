// The community catalogue: named groups of the operator's own communities.
//
// Hands out copies taken under its lock and keeps its own copy of what it is
// given. Thread-safe; a new entry's number is found and the entry appended
// under one exclusive hold, so concurrent additions never share a number.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "policy/community_group.hpp"

namespace cvbgp::policy {

class CommunityStore {
 public:
  explicit CommunityStore(std::uint32_t asn) : asn_(asn) {}

  // Adds the four default groups. Call once before the store is shared; it
  // takes no lock.
  void seed_defaults();

  // Copies of every group, in the order they were first added.
  std::vector<CommunityGroup> list_groups() const;
  std::optional<CommunityGroup> get_group(const std::string& id) const;
  // Adds the group, or replaces the one with its id whole, keeping its place.
  void create_group(CommunityGroup group);
  // Removes the group; an unknown id is no error.
  void delete_group(const std::string& id);
  // Appends an entry. An empty value gets the group's next free number (value
  // and Junos form made from it); an empty Junos value copies the value; an
  // empty id becomes "<group>-<count+1>". Fails with "group %s not found".
  base::Result<CommunityEntry> add_entry(const std::string& group_id, CommunityEntry entry);
  // Removes the first entry with that id. Fails with "group %s not found" or
  // "entry %s not found in group %s".
  base::Result<void> remove_entry(const std::string& group_id, const std::string& entry_id);

  std::uint32_t asn() const { return asn_; }

 private:
  CommunityEntry entry(std::string id, std::string name, std::uint16_t n, std::string description) const;
  // The lowest number of the range no own entry uses; range_end + 1 (in 16
  // bits) when there is none, which lies outside the range.
  std::uint16_t next_available_value(const CommunityGroup& group) const;

  const std::uint32_t asn_;
  mutable std::shared_mutex mu_;
  std::map<std::string, CommunityGroup> groups_;
  std::vector<std::string> order_;
};

}  // namespace cvbgp::policy

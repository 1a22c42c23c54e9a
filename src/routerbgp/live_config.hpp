// What the reconciler reads of a router's configuration in "display set" form.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::routerbgp {

// One BGP neighbour of a managed group, as the router shows it or as desired.
struct LiveNeighbor {
  std::string group;
  std::string ip;  // as written
  std::uint32_t peer_as = 0;
  std::string description;  // without surrounding quotes
  std::vector<std::string> imports;
  std::vector<std::string> exports;
  std::string auth_key;  // the router shows only its encrypted form
  bool deactivated = false;
  // Each line's text after the address, fields joined by single spaces, quotes kept.
  std::vector<std::string> lines;

  std::string key() const { return group + "|" + ip; }
  friend bool operator==(const LiveNeighbor&, const LiveNeighbor&) = default;
};

struct LiveConfig {
  std::map<std::string, std::vector<std::string>> prefix_lists;
  std::map<std::string, std::vector<std::string>> policies;
  std::map<std::string, std::string> as_paths;
  std::map<std::string, std::vector<std::string>> communities;
  std::map<std::string, LiveNeighbor> neighbors;  // "group|address"
  std::map<std::string, std::vector<std::string>> group_lines;
  std::set<std::string> static_discards;

  // Neighbours of the group, ascending by address as text; pointers into this record.
  std::vector<const LiveNeighbor*> neighbors_in_group(std::string_view group) const;
  // The router shows the group: group lines (even none behind the name) or a neighbour.
  bool shows_group(std::string_view group) const;
  // Records a static discard route when the fields describe one.
  void parse_discard_route(const std::vector<std::string>& fields);
};

// Never fails: unknown and malformed lines are skipped.
LiveConfig parse_display_set(std::string_view text);

// Fields at runs of spaces; a double-quoted field stays whole, quotes kept.
std::vector<std::string> split_fields(std::string_view line);

}  // namespace cvbgp::routerbgp

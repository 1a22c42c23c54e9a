// The router configuration an intent asks for: managed objects, which the
// differ creates, replaces and deletes, and ensured objects, which are only
// created when missing. Each stored line is the text after its command prefix.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "routerbgp/intent.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::routerbgp {

struct Desired {
  std::map<std::string, std::vector<std::string>> prefix_lists;
  std::map<std::string, std::vector<std::string>> policies;
  std::map<std::string, std::string> as_paths;  // expression without quotes
  std::map<std::string, LiveNeighbor> neighbors;  // "group|address"
  std::map<std::string, std::vector<std::string>> ensure_policies;
  std::map<std::string, std::vector<std::string>> ensure_communities;
  std::map<std::string, std::vector<std::string>> ensure_group_lines;
  std::map<std::string, std::vector<std::string>> ensure_prefix_lists;
  std::set<std::string> external_policies;  // referenced, kept by the operator, never deleted
  std::set<std::string> static_discards;
  // The intent's retired set (a copy, so the record never dangles).
  std::optional<RetiredSet> retired;

  friend bool operator==(const Desired&, const Desired&) = default;
};

// Pure; relies on Intent::validate having passed.
Desired generate(const Intent& intent);

// The default longest route-filter length: max_len when positive, else 48 for
// IPv6 and 24 for IPv4.
int default_le(std::string_view prefix, int max_len);
// The number after the last "/", read up to the first non-digit; 0 without one.
int prefix_len(std::string_view prefix);

}  // namespace cvbgp::routerbgp

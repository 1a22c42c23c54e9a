// The rules of shared lists: which names may be shared, the one text form of
// a prefix, and the commands that bring a router's copy of a list in line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace cvbgp::api {

// Letters, digits, "-" and "_", starting with a letter, at most 63 bytes; not
// a list of the per-router BGP intent (CORV, CORV6, BOGON-LIST, AS-*).
base::Result<void> validate_shared_list_name(std::string_view name);

// The network with host bits cleared and its length; a bare address is its
// host route, an IPv4-mapped IPv6 address its IPv4 form.
base::Result<std::string> canonical_prefix(std::string_view text);

// Each text canonical, duplicates dropped, sorted by bytes; the first failure as is.
base::Result<std::vector<std::string>> normalize_prefixes(const std::vector<std::string>& texts);

struct SharedListCommands {
  std::vector<std::string> commands;  // every "set" line, then every "delete" line
  int added = 0;
  int removed = 0;
};

// Compares by canonical form: a router entry written differently but equal
// stays, one that is no prefix at all is deleted by its own text.
SharedListCommands shared_list_sync_commands(std::string_view name, const std::vector<std::string>& router_entries,
                                             const std::vector<std::string>& desired);

}  // namespace cvbgp::api

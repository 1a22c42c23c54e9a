// Prefix lists of the router's policy options, read in set form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct PrefixListEntry {
  std::string prefix;
};

void to_json(base::Json& j, const PrefixListEntry& entry);

// Names in order of first appearance, each once.
std::vector<std::string> parse_prefix_list_names(std::string_view text);
std::vector<PrefixListEntry> parse_prefix_list(std::string_view text, std::string_view name);

// "show configuration policy-options | display set | match prefix-list".
base::Result<std::vector<std::string>> get_prefix_lists(CommandRunner& router);
// "show configuration policy-options prefix-list <name> | display set"; the name is checked first.
base::Result<std::vector<PrefixListEntry>> get_prefix_list(CommandRunner& router, std::string_view name);

}  // namespace cvbgp::junos

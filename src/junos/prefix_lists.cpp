#include "junos/prefix_lists.hpp"

#include <algorithm>

#include "junos/quoting.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::junos {

void to_json(base::Json& j, const PrefixListEntry& entry) { j = base::Json{{"prefix", entry.prefix}}; }

std::vector<std::string> parse_prefix_list_names(std::string_view text) {
  std::vector<std::string> names;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (line.find("prefix-list") == std::string_view::npos) continue;
    auto f = split_fields(line);
    auto it = std::ranges::find(f, std::string_view("prefix-list"));
    if (it == f.end() || it + 1 == f.end()) continue;
    if (std::ranges::find(names, *(it + 1)) == names.end()) names.emplace_back(*(it + 1));
  }
  return names;
}

std::vector<PrefixListEntry> parse_prefix_list(std::string_view text, std::string_view name) {
  std::vector<PrefixListEntry> out;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (!line.starts_with("set")) continue;
    auto f = split_fields(line);
    if (f.size() >= 5 && f[3] == name) out.push_back({std::string(f[4])});
  }
  return out;
}

base::Result<std::vector<std::string>> get_prefix_lists(CommandRunner& router) {
  return read_parsed(router, "show configuration policy-options | display set | match prefix-list",
                     parse_prefix_list_names);
}

base::Result<std::vector<PrefixListEntry>> get_prefix_list(CommandRunner& router, std::string_view name) {
  if (auto ok = check_name("prefix-list name", name); !ok) return std::unexpected(ok.error());
  return read_parsed(router, fmt::format("show configuration policy-options prefix-list {} | display set", name),
                     [&](std::string_view text) { return parse_prefix_list(text, name); });
}

}  // namespace cvbgp::junos

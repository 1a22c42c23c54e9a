#include "junos/config_diff.hpp"

#include <unordered_set>

#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

void emit_missing(const std::vector<std::string_view>& lines, const std::unordered_set<std::string_view>& other,
                  const char* type, std::vector<DiffLine>& out) {
  for (auto line : lines) {
    if (!other.contains(line) && !trim(line).empty()) out.push_back({type, std::string(line)});
  }
}

}  // namespace

std::vector<DiffLine> diff_configs(std::string_view old_text, std::string_view new_text) {
  auto old_lines = split_lines(old_text);
  auto new_lines = split_lines(new_text);
  std::unordered_set<std::string_view> old_set(old_lines.begin(), old_lines.end());
  std::unordered_set<std::string_view> new_set(new_lines.begin(), new_lines.end());
  std::vector<DiffLine> out;
  emit_missing(old_lines, new_set, "removed", out);
  emit_missing(new_lines, old_set, "added", out);
  return out;
}

base::Json to_json(const DiffLine& d) { return {{"type", d.type}, {"line", d.line}}; }

}  // namespace cvbgp::junos

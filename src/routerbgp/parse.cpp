// The "display set" reader of the reconciler.
#include <algorithm>
#include <span>

#include "routerbgp/intent.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::routerbgp {
namespace {

using Fields = std::vector<std::string>;

std::string join_from(const Fields& f, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < f.size(); ++i) {
    if (i > first) out += ' ';
    out += f[i];
  }
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

std::string strip_quotes(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// All leading and trailing quotes, as AS-path expressions are read.
std::string strip_all_quotes(std::string s) {
  auto b = s.find_first_not_of('"');
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of('"');
  return s.substr(b, e - b + 1);
}

// The decimal number at the start of the text, if any; out of range counts as none.
bool leading_number(const std::string& text, std::uint32_t& out) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (v > 0xffffffffULL) return false;
  }
  if (i == 0) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

void parse_policy_options(LiveConfig& cfg, const Fields& f) {
  const std::string& what = f[1];
  const std::string& name = f[2];
  if (what == "prefix-list") {
    auto& entries = cfg.prefix_lists[name];
    if (f.size() > 3) entries.push_back(f[3]);
  } else if (what == "policy-statement") {
    auto& lines = cfg.policies[name];
    std::string rest = join_from(f, 3);
    if (!rest.empty()) lines.push_back(std::move(rest));
  } else if (what == "as-path" && f.size() >= 4) {
    cfg.as_paths[name] = strip_all_quotes(join_from(f, 3));
  } else if (what == "community" && f.size() >= 5 && f[3] == "members") {
    cfg.communities[name].push_back(f[4]);
  }
}

void parse_neighbor_line(LiveConfig& cfg, const Fields& f, bool deactivate) {
  const std::string& group = f[3];
  const std::string& address = f[5];
  auto [it, inserted] = cfg.neighbors.try_emplace(group + "|" + address);
  LiveNeighbor& n = it->second;
  if (inserted) {
    n.group = group;
    n.ip = address;
  }
  if (deactivate && f.size() == 6) {
    n.deactivated = true;
    return;
  }
  std::string rest = join_from(f, 6);
  if (rest.empty()) return;
  n.lines.push_back(std::move(rest));
  const std::string& keyword = f[6];
  if (keyword == "export" && f.size() >= 8) {
    n.exports.push_back(f[7]);
  } else if (keyword == "import" && f.size() >= 8) {
    n.imports.push_back(f[7]);
  } else if (keyword == "peer-as" && f.size() >= 8) {
    leading_number(f[7], n.peer_as);
  } else if (keyword == "description") {
    n.description = strip_quotes(join_from(f, 7));
  } else if (keyword == "authentication-key" && f.size() >= 8) {
    n.auth_key = strip_quotes(join_from(f, 7));
  }
}

void parse_bgp_group(LiveConfig& cfg, const Fields& f, bool deactivate) {
  const std::string& group = f[3];
  if (!is_managed_group(group)) return;
  if (f.size() >= 6 && f[4] == "neighbor") {
    parse_neighbor_line(cfg, f, deactivate);
    return;
  }
  auto& lines = cfg.group_lines[group];
  if (f.size() > 4) lines.push_back(join_from(f, 4));
}

}  // namespace

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      current += c;
    } else if (c == ' ' && !quoted) {
      if (!current.empty()) fields.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) fields.push_back(std::move(current));
  return fields;
}

void LiveConfig::parse_discard_route(const std::vector<std::string>& fields) {
  if (fields.size() < 2 || fields[0] != "routing-options") return;
  std::span<const std::string> rest(fields.begin() + 1, fields.end());
  if (rest.size() >= 2 && rest[0] == "rib") rest = rest.size() >= 3 ? rest.subspan(2) : rest.subspan(rest.size());
  if (rest.size() < 3 || rest[0] != "static" || rest[1] != "route") return;
  if (std::find(rest.begin() + 3, rest.end(), "discard") != rest.end()) static_discards.insert(rest[2]);
}

LiveConfig parse_display_set(std::string_view text) {
  LiveConfig cfg;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;

    bool deactivate = false;
    if (line.starts_with("set ")) {
      line.remove_prefix(4);
    } else if (line.starts_with("deactivate ")) {
      line.remove_prefix(11);
      deactivate = true;
    } else if (line.starts_with("activate ")) {
      line.remove_prefix(9);
    } else {
      continue;
    }
    Fields f = split_fields(line);
    if (f.size() < 3) continue;
    if (f[0] == "routing-options") {
      cfg.parse_discard_route(f);
    } else if (f[0] == "policy-options") {
      parse_policy_options(cfg, f);
    } else if (f[0] == "protocols" && f[1] == "bgp" && f[2] == "group" && f.size() >= 4) {
      parse_bgp_group(cfg, f, deactivate);
    }
  }
  return cfg;
}

}  // namespace cvbgp::routerbgp

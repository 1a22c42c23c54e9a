#include "junos/interface_descriptions.hpp"

#include <span>

#include "junos/internal/set_fields.hpp"

namespace cvbgp::junos {
namespace {

std::string unquoted(std::span<const std::string_view> words) {
  std::string s = internal::join(words);
  std::size_t start = s.find_first_not_of('"');
  if (start == std::string::npos) return {};
  std::size_t end = s.find_last_not_of('"');
  return s.substr(start, end - start + 1);
}

}  // namespace

std::map<std::string, std::string> parse_interface_descriptions(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto line : internal::trimmed_lines(text)) {
    auto f = internal::fields(line);
    if (f.size() < 4 || f[0] != "set" || f[1] != "interfaces") continue;
    std::span<const std::string_view> all(f);
    if (f[3] == "description" && f.size() >= 5) {
      out[std::string(f[2])] = unquoted(all.subspan(4));
    } else if (f[3] == "unit" && f.size() >= 7 && f[5] == "description") {
      out[std::string(f[2]) + "." + std::string(f[4])] = unquoted(all.subspan(6));
    }
  }
  return out;
}

}  // namespace cvbgp::junos

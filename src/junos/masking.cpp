#include "junos/masking.hpp"

#include <algorithm>
#include <array>

#include "base/ascii.hpp"

namespace cvbgp::junos {
namespace {

constexpr std::array<std::string_view, 9> kSecretKeywords = {
    "authentication-key", "encrypted-password", "plain-text-password-value", "simple-password", "secret",
    "key", "ascii-text", "hexadecimal", "community"};

constexpr std::string_view kMask = "********";

// Length of the token at the start of `s`: a double-quoted string (with
// backslash escapes) or a run of non-space characters.
std::size_t token_length(std::string_view s) {
  if (s.empty()) return 0;
  if (s.front() != '"') {
    std::size_t n = 0;
    while (n < s.size() && !base::is_blank(s[n]) && s[n] != '\n') ++n;
    return n;
  }
  std::size_t n = 1;
  while (n < s.size() && s[n] != '"' && s[n] != '\n') n += (s[n] == '\\' && n + 1 < s.size()) ? 2 : 1;
  return std::min(s.size(), n + 1);
}

}  // namespace

std::string mask_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool mask_next = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (base::is_blank(c) || c == '\n') {
      if (c == '\n') mask_next = false;
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t n = std::max<std::size_t>(1, token_length(text.substr(i)));
    std::string_view token = text.substr(i, n);
    if (mask_next && token != ";") {
      bool quoted = token.front() == '"';
      bool closed = token.ends_with(';');
      if (quoted) out.push_back('"');
      out += kMask;
      if (quoted) out.push_back('"');
      if (closed && !quoted) out.push_back(';');
      mask_next = false;
    } else {
      out += token;
      std::string_view word = token.ends_with(';') ? token.substr(0, token.size() - 1) : token;
      mask_next = std::ranges::find(kSecretKeywords, word) != kSecretKeywords.end() && !token.ends_with(';');
    }
    i += n;
  }
  return out;
}

std::vector<std::string> mask_secrets(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(mask_secrets(line));
  return out;
}

}  // namespace cvbgp::junos

#include "base/secret_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text_quote.hpp"

namespace cvbgp::base {

namespace {

constexpr std::array<std::string_view, 8> kSecretWords = {"password", "passwd", "secret", "token",
                                                          "credential", "authorization", "cookie", "community"};

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// End of the JSON string whose opening quote is at `open` (one past its closing quote, or the end).
std::size_t string_end(std::string_view s, std::size_t open) {
  std::size_t i = open + 1;
  while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  return std::min(s.size(), i + 1);
}

// JSON members: "name" : value, the value a string or a bare scalar.
std::string mask_json_members(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    std::size_t end = string_end(s, i);
    std::string_view name = s.substr(i + 1, end > i + 1 ? end - i - 2 : 0);
    out += s.substr(i, end - i);
    i = end;
    std::size_t j = i;
    while (j < s.size() && (is_blank(s[j]) || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j >= s.size() || s[j] != ':' || !is_secret_name(name)) continue;
    ++j;
    while (j < s.size() && (is_blank(s[j]) || s[j] == '\n' || s[j] == '\r')) ++j;
    if (j >= s.size() || s[j] == '{' || s[j] == '[') continue;
    out += s.substr(i, j - i);
    if (s[j] == '"') {
      i = string_end(s, j);
      out += '"';
      out += kSecretMask;
      out += '"';
    } else {
      i = j;
      while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != '\n' && !is_blank(s[i])) ++i;
      out += kSecretMask;
    }
  }
  return out;
}

// name=value (forms, queries) and "Name: value" at the start of a line (headers, YAML).
std::string mask_assignments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  bool line_start = true;
  while (i < s.size()) {
    if (!is_name_char(s[i])) {
      line_start = s[i] == '\n' || (line_start && is_blank(s[i]));
      out += s[i++];
      continue;
    }
    std::size_t begin = i;
    while (i < s.size() && is_name_char(s[i])) ++i;
    std::string_view name = s.substr(begin, i - begin);
    out += name;
    bool at_line_start = line_start;
    line_start = false;
    if (i >= s.size() || !is_secret_name(name)) continue;
    if (s[i] == '=') {
      out += s[i++];
      while (i < s.size() && s[i] != '&' && s[i] != '"' && s[i] != '\'' && s[i] != '\n' && s[i] != '\r' &&
             !is_blank(s[i]))
        ++i;
      out += kSecretMask;
    } else if (s[i] == ':' && at_line_start) {
      out += s[i++];
      while (i < s.size() && is_blank(s[i])) out += s[i++];
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
      out += kSecretMask;
    }
  }
  return out;
}

}  // namespace

bool is_secret_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto word : kSecretWords)
    if (lower.find(word) != std::string::npos) return true;
  // key, api_key, X-Admin-Key, authentication-key; not "keepalive" or "keys_total".
  return lower.ends_with("key");
}

std::string mask_secret_fields(std::string_view text) { return mask_assignments(mask_json_members(text)); }

std::string logged_answer(std::string_view body, std::initializer_list<std::string_view> known, std::size_t limit) {
  std::string out = mask_secret_fields(body);
  for (auto secret : known) {
    if (secret.empty()) continue;
    // As sent and as a JSON string would carry it.
    std::string in_json = nlohmann::json(utf8_escaped(secret)).dump();
    for (std::string_view form : {secret, std::string_view(in_json).substr(1, in_json.size() - 2)}) {
      if (form.empty()) continue;
      for (auto at = out.find(form); at != std::string::npos; at = out.find(form, at + kSecretMask.size()))
        out.replace(at, form.size(), kSecretMask);
    }
  }
  if (out.size() <= limit) return out;
  // Cut on a character boundary, so the note never follows half a character.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes)", out.substr(0, cut), body.size());
}

}  // namespace cvbgp::base

#include "base/json_text.hpp"

#include "base/json.hpp"

namespace cvbgp::base {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// `i` is at an opening quote; returns the index after the closing one.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// A number or literal: runs until a structural character or white space.
std::size_t skip_scalar(std::string_view s, std::size_t i) {
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != ':' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// Skips one whole value starting at `i` (valid text assumed).
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] != '{' && s[i] != '[') return skip_scalar(s, i);
  int level = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = skip_string(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++level;
    if (c == '}' || c == ']') {
      if (--level == 0) return i + 1;
    }
    ++i;
  }
  return i;
}

// The same rules as parse_json, so what is written here can be read back
// also where it sits `depth` levels down in a document.
Result<void> validate(std::string_view text, int depth = 0) {
  if (json_too_deep(text, kMaxJsonDepth - depth))
    return fail("parsing JSON: nesting deeper than {} levels", kMaxJsonDepth - depth);
  // The parser stops at a NUL; parse_json refuses one, so this must too.
  if (text.find('\0') == std::string_view::npos && Json::accept(text.begin(), text.end())) return {};
  auto parsed = parse_json(text);
  if (!parsed) return fail(parsed.error());
  return fail("parsing JSON: not a single JSON value");
}

}  // namespace

Result<std::string> reindent_json(std::string_view text, int depth, int indent) {
  if (auto r = validate(text, depth); !r) return fail(r.error());
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level * indent), ' ');
  };
  int level = depth;
  std::size_t i = skip_space(text, 0);
  while (i < text.size()) {
    char c = text[i];
    switch (c) {
      case '{':
      case '[': {
        std::size_t next = skip_space(text, i + 1);
        char close = c == '{' ? '}' : ']';
        if (next < text.size() && text[next] == close) {
          out += c;
          out += close;
          i = next + 1;
        } else {
          out += c;
          newline(++level);
          i = next;
        }
        break;
      }
      case '}':
      case ']':
        newline(--level);
        out += c;
        i = skip_space(text, i + 1);
        break;
      case ',':
        out += ',';
        newline(level);
        i = skip_space(text, i + 1);
        break;
      case ':':
        out += ": ";
        i = skip_space(text, i + 1);
        break;
      case '"': {
        std::size_t end = skip_string(text, i);
        out.append(text.substr(i, end - i));
        i = skip_space(text, end);
        break;
      }
      default: {
        std::size_t end = skip_scalar(text, i);
        out.append(text.substr(i, end - i));
        i = skip_space(text, end);
        break;
      }
    }
  }
  return out;
}

Result<std::vector<JsonMember>> json_object_members(std::string_view text) {
  if (auto r = validate(text); !r) return fail(r.error());
  std::size_t i = skip_space(text, 0);
  if (text[i] != '{') return fail("not a JSON object");
  std::vector<JsonMember> members;
  i = skip_space(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    std::size_t key_end = skip_string(text, i);
    auto key = parse_json(text.substr(i, key_end - i));
    if (!key) return fail(key.error());
    i = skip_space(text, key_end);
    i = skip_space(text, i + 1);  // the colon
    std::size_t value_end = skip_value(text, i);
    members.push_back({key->get<std::string>(), text.substr(i, value_end - i)});
    i = skip_space(text, value_end);
    if (i < text.size() && text[i] == ',') i = skip_space(text, i + 1);
  }
  return members;
}

}  // namespace cvbgp::base

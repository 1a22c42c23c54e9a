#include "base/text_quote.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cvbgp::base {

std::string yaml_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\x{:02x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string shell_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string bash_quoted(std::string_view value) {
  const bool plain = std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (plain) return shell_quoted(value);
  std::string out = "$'";
  for (unsigned char c : value) {
    if (c == '\\' || c == '\'')
      (out += '\\') += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

std::string single_line(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\n' && c != '\r') out += c;
  return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 if none.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // overlong
    if (c == 0xed) hi = 0x9f;  // surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // overlong
    if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  if (b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xbf) return 0;
  return n;
}

// Calls ok(sequence) for each well-formed UTF-8 character and bad(byte) for each byte outside one.
template <typename Ok, typename Bad>
void scan_utf8(std::string_view value, Ok&& ok, Bad&& bad) {
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t n = utf8_sequence(value.substr(i));
    if (n == 0) {
      bad(static_cast<unsigned char>(value[i]));
      ++i;
    } else {
      ok(value.substr(i, n));
      i += n;
    }
  }
}

void append_log_escaped(std::string& out, std::string_view value, bool quoting) {
  scan_utf8(
      value,
      [&](std::string_view seq) {
        auto c = static_cast<unsigned char>(seq[0]);
        if (seq.size() > 1) {
          out += seq;
          return;
        }
        switch (c) {
          case '\n': out += "\\n"; return;
          case '\r': out += "\\r"; return;
          case '\t': out += "\\t"; return;
          case '\\':
            out += quoting ? "\\\\" : "\\";
            return;
          case '"':
            out += quoting ? "\\\"" : "\"";
            return;
          default:
            if (c < 0x20 || c == 0x7f)
              out += fmt::format("\\u{:04x}", c);
            else
              out += static_cast<char>(c);
        }
      },
      [&](unsigned char c) { out += fmt::format("\\x{:02x}", c); });
}

}  // namespace

std::string utf8_escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  scan_utf8(value, [&](std::string_view seq) { out += seq; },
            [&](unsigned char c) { out += fmt::format("\\x{:02x}", c); });
  return out;
}

std::string log_escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_log_escaped(out, value, false);
  return out;
}

std::string script_line_text(std::string_view value) { return log_escaped(single_line(value)); }

std::string log_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  append_log_escaped(out, value, true);
  out += '"';
  return out;
}

}  // namespace cvbgp::base

#include "api/system/yaml_scalar_span.hpp"

namespace cvbgp::api::sysadmin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return is_blank(c) || c == '\n' || c == '\r'; }

std::size_t line_end(std::string_view text, std::size_t i) {
  auto nl = text.find('\n', i);
  return nl == npos ? text.size() : nl;
}

// The end of the line's content, without a trailing "\r".
std::size_t content_end(std::string_view text, std::size_t i) {
  auto e = line_end(text, i);
  if (e > i && text[e - 1] == '\r') --e;
  return e;
}

int indent_of(std::string_view text, std::size_t line_start) {
  int n = 0;
  while (line_start + n < text.size() && text[line_start + n] == ' ') ++n;
  return n;
}

bool blank_line(std::string_view text, std::size_t line_start) {
  for (auto i = line_start; i < text.size() && text[i] != '\n'; ++i)
    if (!is_space(text[i])) return false;
  return true;
}

std::optional<std::size_t> double_quoted_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> single_quoted_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    if (i + 1 < text.size() && text[i + 1] == '\'') {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::nullopt;
}

std::size_t block_end(std::string_view text, std::size_t i, int parent_indent) {
  // Header: the indicator, an optional chomping sign and indentation digit, a comment.
  int explicit_indent = 0;
  for (auto j = i + 1; j < text.size() && (text[j] == '+' || text[j] == '-' || (text[j] >= '1' && text[j] <= '9')); ++j)
    if (text[j] != '+' && text[j] != '-') explicit_indent = text[j] - '0';
  std::size_t end = content_end(text, i);
  std::size_t line = line_end(text, i);
  int content_indent = explicit_indent > 0 ? parent_indent + explicit_indent : -1;
  while (line < text.size()) {
    const std::size_t start = line + 1;
    if (start >= text.size()) break;
    if (blank_line(text, start)) {
      line = line_end(text, start);
      continue;
    }
    const int indent = indent_of(text, start);
    if (content_indent < 0) {
      if (indent <= parent_indent) break;
      content_indent = indent;
    }
    if (indent < content_indent) break;
    end = content_end(text, start);
    line = line_end(text, start);
  }
  return end;
}

// The end of a plain scalar's text on one line from `i`: before " #", before
// the line's end, and in a flow collection before a flow indicator; trailing
// blanks dropped. `commented` tells whether a comment cut it.
std::size_t plain_line_end(std::string_view text, std::size_t i, bool flow, bool& commented) {
  const std::size_t stop = content_end(text, i);
  std::size_t j = i;
  commented = false;
  for (; j < stop; ++j) {
    const char c = text[j];
    if (c == '#' && j > i && is_blank(text[j - 1])) {
      commented = true;
      break;
    }
    if (flow && (c == ',' || c == '[' || c == ']' || c == '{' || c == '}')) break;
    if (c == ':' && (j + 1 == stop || is_blank(text[j + 1]) || (flow && j + 1 < stop && text[j + 1] == ','))) break;
  }
  while (j > i && is_blank(text[j - 1])) --j;
  return j;
}

std::size_t plain_end(std::string_view text, std::size_t i, int parent_indent, bool flow) {
  bool commented = false;
  std::size_t end = plain_line_end(text, i, flow, commented);
  // In a flow collection a scalar stays on its line here; a longer one fails
  // the check of the caller.
  if (flow || commented || end < content_end(text, i)) return end;
  std::size_t line = line_end(text, i);
  while (line < text.size()) {
    const std::size_t start = line + 1;
    if (start >= text.size()) break;
    if (blank_line(text, start)) {
      line = line_end(text, start);
      continue;
    }
    const int indent = indent_of(text, start);
    const std::size_t first = start + static_cast<std::size_t>(indent);
    if (indent <= parent_indent || text[first] == '#' || text[first] == '\t') break;
    end = plain_line_end(text, first, false, commented);
    if (commented || end < content_end(text, first)) break;
    line = line_end(text, start);
  }
  return end;
}

}  // namespace

std::optional<ScalarSpan> scalar_span(std::string_view text, ScalarPlace place) {
  std::size_t i = place.mark;
  // Tags and anchors, then the blanks (and line breaks) after them.
  while (i < text.size() && (text[i] == '!' || text[i] == '&')) {
    while (i < text.size() && !is_space(text[i])) ++i;
    while (i < text.size() && is_space(text[i])) ++i;
  }
  if (i >= text.size()) return std::nullopt;
  ScalarSpan span{i, i};
  switch (text[i]) {
    case '"':
      if (auto e = double_quoted_end(text, i)) span.end = *e;
      else return std::nullopt;
      break;
    case '\'':
      if (auto e = single_quoted_end(text, i)) span.end = *e;
      else return std::nullopt;
      break;
    case '|':
    case '>':
      if (place.flow) return std::nullopt;
      span.end = block_end(text, i, place.parent_indent);
      break;
    case '*':
      return std::nullopt;  // an alias: the value lies at its anchor
    default:
      span.end = plain_end(text, i, place.parent_indent, place.flow);
      break;
  }
  if (span.end <= span.begin) return std::nullopt;
  return span;
}

bool is_block_token(std::string_view token) { return !token.empty() && (token[0] == '|' || token[0] == '>'); }

}  // namespace cvbgp::api::sysadmin

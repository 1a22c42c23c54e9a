#include "base/json.hpp"

#include <strings.h>

#include <algorithm>
#include <iterator>

namespace cvbgp::base {

bool json_too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

namespace {

std::string line_and_column(std::string_view text, std::size_t offset) {
  std::string_view before = text.substr(0, std::min(offset, text.size()));
  auto line = 1 + std::count(before.begin(), before.end(), '\n');
  auto last_break = before.rfind('\n');
  auto column = last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
  return fmt::format("line {}, column {}", line, column);
}

// The parser's reason without anything it read: its fixed words come first,
// the read token follows "; last read: '" and only its token names after that.
std::string parse_reason(std::string_view what, bool syntax) {
  if (auto bracket = what.find("] "); what.starts_with("[json.exception.") && bracket != std::string_view::npos)
    what.remove_prefix(bracket + 2);
  if (what.starts_with("parse error")) {
    auto colon = what.find(": ");
    what = colon == std::string_view::npos ? std::string_view{} : what.substr(colon + 2);
  }
  std::string reason(what.substr(0, what.find("; last read: '")));
  // Other errors that quote input ("number overflow parsing '1e999'") lose the quote.
  if (!syntax) reason = reason.substr(0, reason.find('\''));
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == ';')) reason.pop_back();
  if (what.find("; last read: '") != std::string_view::npos) {
    static constexpr std::string_view kExpected[] = {
        "true literal",   "false literal", "null literal", "string literal", "number literal", "'['", "'{'",
        "']'",            "'}'",           "':'",          "','",            "end of input",   "unknown token",
        "'[', '{', or a literal"};
    auto at = what.rfind("; expected ");
    if (at != std::string_view::npos) {
      auto name = what.substr(at + 11);
      if (std::ranges::find(kExpected, name) != std::end(kExpected)) reason += fmt::format("; expected {}", name);
    }
  }
  return reason.empty() ? "syntax error" : reason;
}

}  // namespace

Error json_parse_error(const nlohmann::json::exception& e, std::string_view text) {
  const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e);
  std::string reason = parse_reason(e.what(), pe != nullptr);
  if (pe != nullptr) return Error(fmt::format("parsing JSON: {}: {}", line_and_column(text, pe->byte), reason));
  return Error(fmt::format("parsing JSON: {}", reason));
}

Result<Json> parse_json(std::string_view text) {
  if (json_too_deep(text)) return fail("parsing JSON: nesting deeper than {} levels", kMaxJsonDepth);
  try {
    Json doc = Json::parse(text.begin(), text.end());
    // The parser takes a NUL for the end of the input; a raw NUL is never part
    // of a document, so one here means bytes after it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
      return fail("parsing JSON: {}: bytes after the document", line_and_column(text, nul + 1));
    return doc;
  } catch (const nlohmann::json::exception& e) {
    return fail(json_parse_error(e, text));
  }
}

std::string_view json_type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
    default: return "number";
  }
}

Json time_json(Time t) { return format_rfc3339(t); }

Error json_detail::type_error(const Json& j, std::string_view want) {
  return Error(fmt::format("cannot decode {} as {}", json_type_name(j), want));
}

Result<void> decode_json(const Json& j, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return fail(json_detail::type_error(j, "string"));
  out = j.get<std::string>();
  return {};
}

Result<void> decode_json(const Json& j, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return fail(json_detail::type_error(j, "bool"));
  out = j.get<bool>();
  return {};
}

Result<void> decode_json(const Json& j, double& out) {
  if (j.is_null()) return {};
  if (!j.is_number()) return fail(json_detail::type_error(j, "number"));
  out = j.get<double>();
  return {};
}

Result<void> decode_json(const Json& j, Time& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return fail(json_detail::type_error(j, "time"));
  auto t = parse_rfc3339(j.get_ref<const std::string&>());
  if (!t) return fail(t.error());
  out = *t;
  return {};
}

ObjectReader::ObjectReader(const Json& j) {
  if (j.is_object())
    object_ = &j;
  else if (!j.is_null())
    error_ = json_detail::type_error(j, "object");
}

const Json* ObjectReader::find(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  const Json* folded = nullptr;
  for (auto it = object_->begin(); it != object_->end(); ++it) {
    const std::string& k = it.key();
    if (k == key) return &it.value();
    if (folded == nullptr && k.size() == key.size() && strncasecmp(k.data(), key.data(), k.size()) == 0)
      folded = &it.value();
  }
  return folded;
}

Error ObjectReader::required_error(std::string_view key) {
  return Error(fmt::format("Key: '{0}' Error:Field validation for '{0}' failed on the 'required' tag", key));
}

}  // namespace cvbgp::base

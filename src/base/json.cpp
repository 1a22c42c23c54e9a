#include "base/json.hpp"

#include <strings.h>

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

Result<Json> parse_json(std::string_view text) {
  if (json_too_deep(text)) return fail("parsing JSON: nesting deeper than {} levels", kMaxJsonDepth);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail("parsing JSON: {}", e.what());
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

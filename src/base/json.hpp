// JSON on nlohmann-json: output keeps declared key order (Json is ordered),
// input is read leniently: keys match without regard to case (an exact match
// wins), unknown keys are ignored, a value of the wrong type fails the document.
//
// A record decodes itself with a free function found by ADL:
//
//   Result<void> decode_json(const Json& j, Peer& out) {
//     return ObjectReader(j).required("address", out.address).field("asn", out.asn).finish();
//   }
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace cvbgp::base {

using Json = nlohmann::ordered_json;

// Parses text into a document ("parsing JSON: line L, column C: ..." on a
// syntax error). Documents nested deeper than kMaxJsonDepth are refused:
// copying a Json value recurses once per level, so a deep one would overflow
// the stack. A NUL after the document is refused too, as the parser would
// stop there and the bytes after it would be lost.
Result<Json> parse_json(std::string_view text);

// "parsing JSON: line L, column C: <reason>" for a parser exception on `text`.
// Never any of the bytes read: the parser quotes the token it stopped in,
// which can be the start of a secret.
Error json_parse_error(const nlohmann::json::exception& e, std::string_view text);

inline constexpr int kMaxJsonDepth = 1000;
// Whether the text nests arrays and objects deeper than `limit` levels.
bool json_too_deep(std::string_view text, int limit = kMaxJsonDepth);

// The JSON type name as the errors show it: "string", "number", "object", ...
std::string_view json_type_name(const Json& j);

// Times as RFC 3339 texts (zero time "0001-01-01T00:00:00Z").
Json time_json(Time t);

namespace json_detail {
Error type_error(const Json& j, std::string_view want);
template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_string_map = false;
template <typename T>
inline constexpr bool is_string_map<std::map<std::string, T>> = true;
}  // namespace json_detail

Result<void> decode_json(const Json& j, std::string& out);
Result<void> decode_json(const Json& j, bool& out);
Result<void> decode_json(const Json& j, double& out);
Result<void> decode_json(const Json& j, Time& out);
inline Result<void> decode_json(const Json& j, Json& out) {
  out = j;
  return {};
}

template <typename T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
Result<void> decode_json(const Json& j, T& out) {
  if (j.is_null()) return {};
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return fail("number {} overflows {}", v, std::is_signed_v<T> ? "a signed integer" : "an unsigned integer");
    out = static_cast<T>(v);
    return {};
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) return fail("number {} overflows an unsigned integer", v);
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return fail("number {} overflows an unsigned integer", v);
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        return fail("number {} overflows a signed integer", v);
    }
    out = static_cast<T>(v);
    return {};
  }
  return fail(json_detail::type_error(j, "integer"));
}

template <typename T>
  requires json_detail::is_vector<T>
Result<void> decode_json(const Json& j, T& out);
template <typename T>
  requires json_detail::is_optional<T>
Result<void> decode_json(const Json& j, T& out);
template <typename T>
  requires json_detail::is_string_map<T>
Result<void> decode_json(const Json& j, T& out);

// Reads the fields of one object. Errors name the key path.
class ObjectReader {
 public:
  // A null document reads as an empty object; any other non-object fails.
  explicit ObjectReader(const Json& j);

  // Exact key first, then the first key equal without regard to case.
  const Json* find(std::string_view key) const;

  template <typename T>
  ObjectReader& field(std::string_view key, T& out) {
    if (!error_) {
      if (const Json* v = find(key)) {
        if (auto r = decode_json(*v, out); !r) error_ = r.error().wrapf("field {:?}", std::string(key));
      }
    }
    return *this;
  }

  // As field(), and an absent key, an empty text or the number 0 is refused
  // with "Key: '<key>' Error:Field validation for '<key>' failed on the 'required' tag".
  template <typename T>
  ObjectReader& required(std::string_view key, T& out) {
    field(key, out);
    if (!error_) {
      const Json* v = find(key);
      bool missing = v == nullptr || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()) ||
                     (v->is_number() && v->get<double>() == 0) || (v->is_array() && v->empty());
      if (missing) error_ = required_error(key);
    }
    return *this;
  }

  Result<void> finish() const {
    if (error_) return fail(*error_);
    return {};
  }

  static Error required_error(std::string_view key);

 private:
  const Json* object_ = nullptr;
  std::optional<Error> error_;
};

template <typename T>
  requires json_detail::is_vector<T>
Result<void> decode_json(const Json& j, T& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return fail(json_detail::type_error(j, "array"));
  T values;
  values.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    typename T::value_type v{};
    if (auto r = decode_json(j[i], v); !r) return fail(r.error().wrapf("element {}", i));
    values.push_back(std::move(v));
  }
  out = std::move(values);
  return {};
}

template <typename T>
  requires json_detail::is_optional<T>
Result<void> decode_json(const Json& j, T& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  typename T::value_type v{};
  if (auto r = decode_json(j, v); !r) return r;
  out = std::move(v);
  return {};
}

template <typename T>
  requires json_detail::is_string_map<T>
Result<void> decode_json(const Json& j, T& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_object()) return fail(json_detail::type_error(j, "object"));
  T values;
  for (auto it = j.begin(); it != j.end(); ++it) {
    typename T::mapped_type v{};
    if (auto r = decode_json(it.value(), v); !r) return fail(r.error().wrapf("key {:?}", it.key()));
    values[it.key()] = std::move(v);
  }
  out = std::move(values);
  return {};
}

// Parses and decodes a whole document into `out`.
template <typename T>
Result<void> decode_json_text(std::string_view text, T& out) {
  auto j = parse_json(text);
  if (!j) return fail(j.error());
  return decode_json(*j, out);
}

// A list that was never filled is written as null.
template <typename T>
Json list_or_null(const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  return Json(values);
}

}  // namespace cvbgp::base

#include "policy/rpki_roa.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include "base/ascii.hpp"
#include "base/json.hpp"

namespace cvbgp::policy {

namespace {

base::Result<std::uint32_t> parse_decimal_u32(std::string_view s) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return base::fail("value out of range");
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return base::fail("invalid syntax");
  return value;
}

base::Result<std::uint32_t> decode_asn(const base::Json& v) {
  if (v.is_null()) return 0u;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (!v.is_string()) {
    const char* cause = v.is_number() ? "not an unsigned 32-bit number" : "not a number or a text";
    std::string shown = v.is_structured() ? std::string(base::json_type_name(v)) : v.dump();
    return base::fail("roa asn {}: {}", shown, cause);
  }
  std::string rest = base::to_upper(base::trim_space(v.get_ref<const std::string&>()));
  if (rest.size() >= 2 && rest.starts_with("AS")) rest.erase(0, 2);
  auto asn = parse_decimal_u32(rest);
  if (!asn) return base::fail("roa asn {:?}: {}", rest, asn.error().message());
  return *asn;
}

// Which of two keys that match a declared one without regard to case is
// read: an exact spelling wins over a folded one, the first folded one over
// later folded ones (as base::ObjectReader reads a tree).
enum class KeyMatch { none, folded, exact };
KeyMatch match(std::string_view key, std::string_view declared) {
  if (key == declared) return KeyMatch::exact;
  return base::iequals(key, declared) ? KeyMatch::folded : KeyMatch::none;
}
bool takes(KeyMatch incoming, KeyMatch held) {
  return incoming == KeyMatch::exact || (incoming == KeyMatch::folded && held == KeyMatch::none);
}

// The feed's fields: declared key, and how a scalar value lands in a ROA.
struct FieldRule {
  std::string_view key;
  base::Result<void> (*decode)(const base::Json& v, ROA& out);
};
constexpr FieldRule kFields[] = {
    {"asn",
     [](const base::Json& v, ROA& out) -> base::Result<void> {
       auto asn = decode_asn(v);
       if (!asn) return base::fail(asn.error());
       out.asn = *asn;
       return {};
     }},
    {"prefix", [](const base::Json& v, ROA& out) { return base::decode_json(v, out.prefix); }},
    {"maxLength", [](const base::Json& v, ROA& out) { return base::decode_json(v, out.max_length); }},
    {"ta", [](const base::Json& v, ROA& out) { return base::decode_json(v, out.source); }},
};
constexpr std::size_t kFieldCount = std::size(kFields);

// Walks the document's events, keeping only what the ROAs need.
class FeedReader final : public nlohmann::json_sax<base::Json> {
 public:
  std::vector<ROA> roas;
  explicit FeedReader(std::string_view text) : text_(text) {}
  std::optional<base::Error> error;

  bool null() override { return on(Event::scalar, base::Json(nullptr)); }
  bool boolean(bool v) override { return on(Event::scalar, base::Json(v)); }
  bool number_integer(number_integer_t v) override { return on(Event::scalar, base::Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return on(Event::scalar, base::Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return on(Event::scalar, base::Json(v)); }
  bool string(string_t& v) override { return on(Event::scalar, base::Json(std::move(v))); }
  bool binary(binary_t&) override { return on(Event::scalar, base::Json::binary({})); }
  bool start_object(std::size_t) override { return on(Event::object_start, base::Json::object()); }
  bool end_object() override { return on(Event::object_end); }
  bool start_array(std::size_t) override { return on(Event::array_start, base::Json::array()); }
  bool end_array() override { return on(Event::array_end); }
  bool key(string_t& k) override { return on(Event::key, {}, k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = base::json_parse_error(ex, text_);
    return false;
  }

 private:
  std::string_view text_;
  enum class Event { scalar, object_start, object_end, array_start, array_end, key };
  enum class Stage { document, top, roas_value, roas, roa, field_value, skip_value, done };

  bool failed(base::Error e) {
    error = std::move(e);
    return false;
  }

  bool on(Event event, base::Json value = {}, std::string_view key = {}) {
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (skip_depth_ > 0) {  // inside a value nobody reads
      if (opens) ++skip_depth_;
      if (event == Event::object_end || event == Event::array_end) --skip_depth_;
      if (skip_depth_ == 0) stage_ = resume_;
      return true;
    }
    switch (stage_) {
      case Stage::document:
        if (event != Event::object_start) return failed(base::json_detail::type_error(value, "object"));
        stage_ = Stage::top;
        return true;
      case Stage::top:
        if (event == Event::object_end) {
          stage_ = Stage::done;
          return true;
        }
        if (auto m = match(key, "roas"); takes(m, roas_key_)) {
          roas_key_ = m;
          roas.clear();
          stage_ = Stage::roas_value;
        } else {
          skip(Stage::top);
        }
        return true;
      case Stage::roas_value:
        if (event == Event::array_start) {
          stage_ = Stage::roas;
          return true;
        }
        if (value.is_null() && event == Event::scalar) {
          stage_ = Stage::top;
          return true;
        }
        return failed(base::json_detail::type_error(value, "array").wrap("field \"roas\""));
      case Stage::roas:
        if (event == Event::array_end) {
          stage_ = Stage::top;
        } else if (event == Event::object_start) {
          current_ = ROA{};
          held_.fill(KeyMatch::none);
          stage_ = Stage::roa;
        } else if (event == Event::scalar && value.is_null()) {
          roas.emplace_back();
        } else {
          return failed(base::json_detail::type_error(value, "object"));
        }
        return true;
      case Stage::roa:
        if (event == Event::object_end) {
          roas.push_back(std::move(current_));
          stage_ = Stage::roas;
          return true;
        }
        for (std::size_t f = 0; f < kFieldCount; ++f) {
          if (auto m = match(key, kFields[f].key); takes(m, held_[f])) {
            held_[f] = m;
            field_ = f;
            stage_ = Stage::field_value;
            return true;
          }
        }
        skip(Stage::roa);
        return true;
      case Stage::field_value:
        if (auto r = kFields[field_].decode(value, current_); !r) {
          // asn errors name themselves; the others name their key.
          return failed(field_ == 0 ? r.error() : r.error().wrapf("field {:?}", std::string(kFields[field_].key)));
        }
        if (opens) {
          return failed(base::Error("unreachable: a container decoded as a field"));
        }
        stage_ = Stage::roa;
        return true;
      case Stage::skip_value:
        if (opens)
          skip_depth_ = 1;
        else
          stage_ = resume_;
        return true;
      case Stage::done:
        return failed(base::Error("unexpected data after the document"));
    }
    return false;
  }

  void skip(Stage resume) {
    stage_ = Stage::skip_value;
    resume_ = resume;
  }

  Stage stage_ = Stage::document;
  Stage resume_ = Stage::document;
  int skip_depth_ = 0;
  KeyMatch roas_key_ = KeyMatch::none;
  ROA current_;
  std::array<KeyMatch, kFieldCount> held_{};
  std::size_t field_ = 0;
};

}  // namespace

base::Result<std::vector<ROA>> decode_roa_feed(std::string_view text) {
  FeedReader reader(text);
  bool ok = false;
  try {
    ok = base::Json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const nlohmann::json::exception& e) {
    return base::fail(base::json_parse_error(e, text));
  }
  if (!ok) return base::fail(reader.error.value_or(base::Error("parsing JSON: incomplete document")));
  return std::move(reader.roas);
}

}  // namespace cvbgp::policy

#include "policy/rpki_roa.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace cvbgp::policy {

namespace {

using base::Json;
using base::Result;
using base::fail;

std::string trim_upper(std::string_view s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

Result<std::uint32_t> parse_decimal_u32(std::string_view s) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return fail("value out of range");
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fail("invalid syntax");
  return value;
}

Result<std::uint32_t> decode_asn(const Json& v) {
  if (v.is_null()) return 0u;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (!v.is_string()) {
    const char* cause = v.is_number() ? "not an unsigned 32-bit number" : "not a number or a text";
    return fail("roa asn {}: {}", v.dump(), cause);
  }
  std::string rest = trim_upper(v.get_ref<const std::string&>());
  if (rest.size() >= 2 && rest.starts_with("AS")) rest.erase(0, 2);
  auto asn = parse_decimal_u32(rest);
  if (!asn) return fail("roa asn {:?}: {}", rest, asn.error().message());
  return *asn;
}

}  // namespace

Result<void> decode_json(const Json& j, ROA& out) {
  base::ObjectReader reader(j);
  if (auto r = reader.field("prefix", out.prefix).field("maxLength", out.max_length).field("ta", out.source).finish();
      !r)
    return r;
  if (const Json* asn = reader.find("asn")) {
    auto value = decode_asn(*asn);
    if (!value) return fail(value.error());
    out.asn = *value;
  }
  return {};
}

Result<std::vector<ROA>> decode_roa_feed(std::string_view text) {
  auto doc = base::parse_json(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(base::json_detail::type_error(*doc, "object"));
  const Json* list = base::ObjectReader(*doc).find("roas");
  std::vector<ROA> roas;
  if (list == nullptr || list->is_null()) return roas;
  if (!list->is_array()) return fail(base::json_detail::type_error(*list, "array").wrap("field \"roas\""));
  roas.reserve(list->size());
  for (const Json& item : *list) {
    ROA roa;
    if (auto r = decode_json(item, roa); !r) return fail(r.error());
    roas.push_back(std::move(roa));
  }
  return roas;
}

}  // namespace cvbgp::policy

#include "config/decode.hpp"

namespace cvbgp::config {

std::string node_kind(const YAML::Node& n) {
  if (!n || n.IsNull()) return "nothing";
  if (n.IsMap()) return "a map";
  if (n.IsSequence()) return "a list";
  return "text";
}

namespace {

bool absent(const YAML::Node& n) { return !n || n.IsNull(); }

base::Result<std::string> scalar_text(const YAML::Node& n, const std::string& path, std::string_view want) {
  if (!n.IsScalar()) return base::fail("'{}' expected {}, got {}", path, want, node_kind(n));
  return n.Scalar();
}

}  // namespace

base::Result<void> decode_value(const YAML::Node& n, const std::string& path, std::string& out) {
  if (absent(n)) return {};
  auto t = scalar_text(n, path, "text");
  if (!t) return base::fail(t.error());
  out = *t;
  return {};
}

base::Result<void> decode_value(const YAML::Node& n, const std::string& path, bool& out) {
  if (absent(n)) return {};
  auto t = scalar_text(n, path, "a boolean");
  if (!t) return base::fail(t.error());
  static const char* yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* y : yes)
    if (*t == y) return out = true, base::Result<void>{};
  for (const char* f : no)
    if (*t == f) return out = false, base::Result<void>{};
  return base::fail("'{}' cannot parse {:?} as a boolean", path, *t);
}

base::Result<void> decode_value(const YAML::Node& n, const std::string& path, base::Duration& out) {
  if (absent(n)) return {};
  auto t = scalar_text(n, path, "a duration");
  if (!t) return base::fail(t.error());
  auto d = base::parse_duration(*t);
  if (!d) return base::fail("'{}' {}", path, d.error().message());
  out = *d;
  return {};
}

base::Result<void> decode_value(const YAML::Node& n, const std::string& path, std::vector<std::string>& out) {
  if (absent(n)) return {};
  if (n.IsScalar()) {
    out = {n.Scalar()};
    return {};
  }
  if (!n.IsSequence()) return base::fail("'{}' expected a list, got {}", path, node_kind(n));
  std::vector<std::string> values;
  std::size_t i = 0;
  for (const auto& item : n) {
    std::string v;
    if (auto r = decode_value(item, fmt::format("{}[{}]", path, i++), v); !r) return r;
    values.push_back(std::move(v));
  }
  out = std::move(values);
  return {};
}

base::Result<void> decode_integer(const YAML::Node& n, const std::string& path, std::int64_t min, std::uint64_t max,
                                  bool is_signed, std::uint64_t& bits) {
  if (absent(n)) return {};
  auto t = scalar_text(n, path, "a number");
  if (!t) return base::fail(t.error());
  const std::string& s = *t;
  auto bad = [&] {
    return base::fail("'{}' cannot parse {:?} as {} integer", path, s, is_signed ? "a signed" : "an unsigned");
  };
  if (s.empty()) return bad();
  if (s[0] == '-') {
    if (!is_signed) return bad();
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < min) return bad();
    bits = static_cast<std::uint64_t>(v);
    return {};
  }
  std::string_view digits = s;
  if (digits[0] == '+') digits.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || v > max) return bad();
  bits = v;
  return {};
}

Decoder::Decoder(const YAML::Node& node, std::string path) : node_(node), path_(std::move(path)) {
  if (node_ && !node_.IsNull() && !node_.IsMap())
    error_ = base::Error(fmt::format("'{}' expected a map, got {}", path_, node_kind(node_)));
}

YAML::Node Decoder::child(const char* key) const {
  if (!node_ || !node_.IsMap()) return YAML::Node();
  return node_[key];
}

Decoder& Decoder::section(const char* key, const std::function<void(Decoder&)>& fill) {
  if (error_) return *this;
  Decoder inner(child(key), join(key));
  fill(inner);
  if (auto r = inner.finish(); !r) error_ = r.error();
  return *this;
}

Decoder& Decoder::custom(const char* key,
                         const std::function<base::Result<void>(const YAML::Node&, const std::string&)>& read) {
  if (error_) return *this;
  if (auto r = read(child(key), join(key)); !r) error_ = r.error();
  return *this;
}

base::Result<void> Decoder::finish() const {
  if (error_) return base::fail(*error_);
  return {};
}

}  // namespace cvbgp::config

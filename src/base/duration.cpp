#include "base/duration.hpp"

#include <cstdint>
#include <limits>

namespace cvbgp::base {

Result<Duration> parse_duration(std::string_view text) {
  auto bad = [&] { return fail("invalid duration {:?}", std::string(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return bad();
  if (s == "0") return Duration::zero();
  // A bare integer counts nanoseconds.
  if (s.find_first_not_of("0123456789") == std::string_view::npos) {
    long double v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    if (v > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return bad();
    return Duration(static_cast<std::int64_t>(negative ? -v : v));
  }
  long double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    long double whole = 0, frac = 0, scale = 1;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i++] - '0');
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i++] - '0');
        scale *= 10;
        digits = true;
      }
    }
    if (!digits) return bad();
    std::size_t u = i;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9') && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double ns;
    if (unit == "ns") ns = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") ns = 1e3;
    else if (unit == "ms") ns = 1e6;
    else if (unit == "s") ns = 1e9;
    else if (unit == "m") ns = 60e9;
    else if (unit == "h") ns = 3600e9;
    else return bad();
    total += (whole + frac / scale) * ns;
    s.remove_prefix(u);
  }
  if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return bad();
  auto v = static_cast<std::int64_t>(total);
  return Duration(negative ? -v : v);
}

namespace {

std::string trim_fraction(std::int64_t whole, std::int64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace

std::string format_duration(Duration d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + trim_fraction(u / 1000, u % 1000, 3) + "\u00b5s";
  if (u < 1000000000) return sign + trim_fraction(u / 1000000, u % 1000000, 6) + "ms";
  std::uint64_t secs = u / 1000000000, frac = u % 1000000000;
  std::uint64_t h = secs / 3600, m = (secs % 3600) / 60, s = secs % 60;
  std::string out = sign;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  out += trim_fraction(static_cast<std::int64_t>(s), static_cast<std::int64_t>(frac), 9) + "s";
  return out;
}

}  // namespace cvbgp::base

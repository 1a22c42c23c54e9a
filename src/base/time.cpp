#include "base/time.hpp"

#include <charconv>
#include <limits>

namespace cvbgp::base {

Time zero_time() { return Time(std::chrono::nanoseconds::min()); }

bool is_zero(Time t) { return t == zero_time(); }

Time now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

std::string format_rfc3339(Time t) {
  if (is_zero(t)) return "0001-01-01T00:00:00Z";
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(t - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto frac = hms.subseconds().count();
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

namespace {

bool take_int(std::string_view& s, std::size_t n, int& out) {
  if (s.size() < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || (s[0] != c && !(c == 'T' && s[0] == 't'))) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

Result<Time> parse_rfc3339(std::string_view text) {
  std::string_view s = text;
  int y, mo, d, h, mi, se;
  auto bad = [&] { return fail("parsing time {:?}: not RFC 3339", std::string(text)); };
  if (!take_int(s, 4, y) || !take_char(s, '-') || !take_int(s, 2, mo) || !take_char(s, '-') || !take_int(s, 2, d) ||
      !take_char(s, 'T') || !take_int(s, 2, h) || !take_char(s, ':') || !take_int(s, 2, mi) || !take_char(s, ':') ||
      !take_int(s, 2, se))
    return bad();
  std::int64_t frac = 0;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    int digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (digits < 9) {
        frac = frac * 10 + (s[0] - '0');
        ++digits;
      }
      s.remove_prefix(1);
    }
    if (digits == 0) return bad();
    for (int i = digits; i < 9; ++i) frac *= 10;
  }
  int offset_minutes = 0;
  if (!s.empty() && (s[0] == 'Z' || s[0] == 'z')) {
    s.remove_prefix(1);
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    int sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
    int oh, om;
    if (!take_int(s, 2, oh) || !take_char(s, ':') || !take_int(s, 2, om)) return bad();
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (!s.empty()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return bad();
  std::int64_t secs = std::chrono::sys_days(ymd).time_since_epoch().count() * std::int64_t{86400} + h * 3600 + mi * 60 +
                      se - offset_minutes * 60;
  constexpr std::int64_t year1 = -62135596800;
  if (secs == year1 && frac == 0) return zero_time();
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (secs > limit || secs < -limit) return fail("parsing time {:?}: year out of range", std::string(text));
  return Time(std::chrono::nanoseconds(secs * 1000000000 + frac));
}

std::int64_t unix_seconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::int64_t unix_nanos(Time t) { return t.time_since_epoch().count(); }

}  // namespace cvbgp::base

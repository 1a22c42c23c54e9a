#include "http/internal/file_ranges.hpp"

#include <cctype>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace cvbgp::http::internal {

namespace {

std::string_view file_ranges_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool file_ranges_number(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// If-None-Match: "*" or a list of entity tags, compared weakly (a W/ prefix
// on either side does not matter).
bool file_ranges_none_match_hits(std::string_view header, const std::string& etag) {
  std::string_view rest = header;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view tag = file_ranges_trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

// If-Range holds a strong entity tag or a date; the range applies only when
// it names this very version.
bool file_ranges_if_range_holds(std::string_view header, const FileVersion& file, const std::string& etag) {
  header = file_ranges_trim(header);
  if (header.empty()) return true;
  if (header.starts_with('"') || header.starts_with("W/")) return header == etag;
  auto date = parse_http_date(header);
  return date && *date == file.mtime_seconds();
}

}  // namespace

std::string FileVersion::etag() const {
  return fmt::format("\"{:x}-{:x}-{:x}\"", inode, size, static_cast<std::uint64_t>(mtime_ns));
}

std::int64_t FileVersion::mtime_seconds() const {
  return mtime_ns >= 0 ? mtime_ns / 1'000'000'000 : -((-mtime_ns + 999'999'999) / 1'000'000'000);
}

bool not_modified(std::string_view if_none_match, std::string_view if_modified_since, const std::string& etag,
                  std::int64_t last_modified) {
  // If-None-Match wins over If-Modified-Since when both are sent.
  if (!if_none_match.empty()) return file_ranges_none_match_hits(if_none_match, etag);
  if (if_modified_since.empty()) return false;
  auto since = parse_http_date(file_ranges_trim(if_modified_since));
  return since && last_modified <= *since;
}

FilePlan plan_file_answer(const FileConditions& request, const FileVersion& file) {
  FilePlan whole{Status::ok, 0, file.size, {}};
  if (!request.get && !request.head) return whole;
  const std::string etag = file.etag();

  if (not_modified(request.if_none_match, request.if_modified_since, etag, file.mtime_seconds()))
    return {Status::not_modified, 0, 0, {}};

  if (!request.get || request.range.empty()) return whole;
  if (!file_ranges_if_range_holds(request.if_range, file, etag)) return whole;

  // One "bytes=" range; anything this does not read is ignored, and the
  // whole file goes out.
  std::string_view range_text = file_ranges_trim(request.range);
  constexpr std::string_view kUnit = "bytes=";
  if (range_text.size() < kUnit.size()) return whole;
  for (std::size_t i = 0; i < kUnit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(range_text[i])) != kUnit[i]) return whole;
  range_text = file_ranges_trim(range_text.substr(kUnit.size()));
  if (range_text.find(',') != std::string_view::npos) return whole;
  auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = file_ranges_trim(range_text.substr(0, dash));
  std::string_view last_text = file_ranges_trim(range_text.substr(dash + 1));
  const FilePlan unsatisfiable{Status::range_not_satisfiable, 0, 0, fmt::format("bytes */{}", file.size)};

  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (first_text.empty()) {
    // "-n": the last n bytes.
    std::uint64_t n = 0;
    if (!file_ranges_number(last_text, n)) return whole;
    if (n == 0 || file.size == 0) return unsatisfiable;
    first = n >= file.size ? 0 : file.size - n;
    last = file.size - 1;
  } else {
    if (!file_ranges_number(first_text, first)) return whole;
    if (last_text.empty()) {
      last = file.size == 0 ? 0 : file.size - 1;
    } else {
      if (!file_ranges_number(last_text, last) || last < first) return whole;
      if (last >= file.size) last = file.size == 0 ? 0 : file.size - 1;
    }
    if (first >= file.size) return unsatisfiable;
  }
  return {Status::partial_content, first, last - first + 1, fmt::format("bytes {}-{}/{}", first, last, file.size)};
}

std::string http_date(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  const std::string s(text);
  static constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                           "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    std::tm tm{};
    const char* end = ::strptime(s.c_str(), form, &tm);
    if (end && *end == '\0') return static_cast<std::int64_t>(::timegm(&tm));
  }
  return std::nullopt;
}

}  // namespace cvbgp::http::internal

#include "junos/internal/version_file_name.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace cvbgp::junos::internal {
namespace {

constexpr std::size_t kStampLength = 19;  // 2025-03-01_14-05-09
constexpr std::string_view kSuffix = ".conf";

bool number(std::string_view s, int& out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::string version_file_name(base::Time t, std::string_view source, int sequence) {
  std::time_t secs = static_cast<std::time_t>(base::unix_seconds(t));
  std::tm local{};
  ::localtime_r(&secs, &local);
  std::string stamp = fmt::format("{:04d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (sequence > 1) stamp += fmt::format(".{}", sequence);
  return fmt::format("{}_{}{}", stamp, source, kSuffix);
}

std::optional<VersionFileName> parse_version_file_name(std::string_view name) {
  if (name.size() <= kStampLength + kSuffix.size() + 1 || !name.ends_with(kSuffix)) return std::nullopt;
  std::tm local{};
  std::string_view s = name.substr(0, kStampLength);
  if (s[4] != '-' || s[7] != '-' || s[10] != '_' || s[13] != '-' || s[16] != '-') return std::nullopt;
  if (!number(s.substr(0, 4), local.tm_year) || !number(s.substr(5, 2), local.tm_mon) ||
      !number(s.substr(8, 2), local.tm_mday) || !number(s.substr(11, 2), local.tm_hour) ||
      !number(s.substr(14, 2), local.tm_min) || !number(s.substr(17, 2), local.tm_sec))
    return std::nullopt;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  std::time_t secs = ::mktime(&local);
  if (secs == -1) return std::nullopt;

  std::string_view rest = name.substr(kStampLength, name.size() - kStampLength - kSuffix.size());
  VersionFileName out{base::Time(std::chrono::seconds(secs)), 1, {}};
  if (rest.starts_with('.')) {
    auto underscore = rest.find('_');
    if (underscore == std::string_view::npos || !number(rest.substr(1, underscore - 1), out.sequence) ||
        out.sequence < 2)
      return std::nullopt;
    rest.remove_prefix(underscore);
  }
  if (!rest.starts_with('_') || rest.size() < 2) return std::nullopt;
  out.source = rest.substr(1);
  if (!is_safe_path_component(out.source)) return std::nullopt;
  return out;
}

bool is_safe_path_component(std::string_view s) {
  if (s.empty() || s.size() > 128 || s.front() == '.') return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == ':' || c == '@' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace cvbgp::junos::internal

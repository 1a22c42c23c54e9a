// Wall-clock times as the JSON files and answers carry them: RFC 3339 with up
// to nine fractional digits (trailing zeros dropped), "Z" for UTC; the zero
// time (year 1, UTC) means "never".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::base {

using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Year 1, January 1st, 00:00:00 UTC. Nanosecond time points reach only the
// years 1678-2262, so the zero time is a sentinel that formats and parses as
// year 1; other times outside that range are refused.
Time zero_time();
bool is_zero(Time t);
Time now();

// "2026-12-15T07:35:12.5Z"; the zero time as "0001-01-01T00:00:00Z".
std::string format_rfc3339(Time t);
// Accepts "Z" or a "+hh:mm"/"-hh:mm" offset and up to nine fractional digits.
Result<Time> parse_rfc3339(std::string_view text);

// Unix seconds / nanoseconds, for minted ids.
std::int64_t unix_seconds(Time t);
std::int64_t unix_nanos(Time t);

}  // namespace cvbgp::base

// Durations in the "60s", "5m", "1h30m", "250ms" form (a bare number counts nanoseconds).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cvbgp::base {

using Duration = std::chrono::nanoseconds;

Result<Duration> parse_duration(std::string_view text);
// "1h30m0s", "5m0s", "1.5s", "250ms", "0s".
std::string format_duration(Duration d);

}  // namespace cvbgp::base

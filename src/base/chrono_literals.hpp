// std::chrono's literals (5s, 200ms) belong to every package's vocabulary:
// brought in once here rather than by a using-directive in each unit.
#pragma once

#include <chrono>

namespace cvbgp {
using namespace std::chrono_literals;
}  // namespace cvbgp

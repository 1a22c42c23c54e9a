// The version and build time, fixed when the executable is built.
#pragma once

#include <string_view>

namespace cvbgp::cmd {

std::string_view version();
std::string_view build_time();

}  // namespace cvbgp::cmd

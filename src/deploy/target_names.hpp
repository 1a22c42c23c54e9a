// The checks that keep an operator's `user` and `short_name` literal data:
// both reach the install command run as root, the key comment and the unit.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace cvbgp::deploy {

// A Unix login name: a lower-case letter or "_" first, then lower-case
// letters, digits, "_", "-" or "."; at most 32 characters. Else "invalid user".
base::Result<void> check_user(std::string_view user);

// A plain word of letters, digits, ".", "_" and "-", at most 64 characters,
// and not "." or "..". Else "invalid short name".
base::Result<void> check_short_name(std::string_view short_name);

}  // namespace cvbgp::deploy

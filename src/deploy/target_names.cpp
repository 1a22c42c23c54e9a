/*
 * Tests two operator-supplied names against fixed ASCII alphabets and answers with one fixed error
 * for each. The text is neither trimmed nor folded to lower case, so a user of " ops" or "Ops"
 * fails.
 */
#include "deploy/target_names.hpp"

#include <algorithm>

namespace cvbgp::deploy {
namespace {

// Plain range comparisons do not depend on the locale and accept negative char values, which
// std::isalnum does not.
bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

base::Result<void> check_user(std::string_view user) {
  // The emptiness test must stay first, as it keeps user[0] from being read on an empty view.
  // "_backup.1" passes, "1ops" does not.
  bool ok = !user.empty() && user.size() <= 32 && ((user[0] >= 'a' && user[0] <= 'z') || user[0] == '_') &&
            std::ranges::all_of(user, [](char c) { return lower_or_digit(c) || c == '_' || c == '-' || c == '.'; });
  if (!ok) return base::fail("invalid user");
  return {};
}

base::Result<void> check_short_name(std::string_view short_name) {
  // "." and ".." would name a folder, not a target, wherever the name becomes a path.
  bool ok = short_name != "." && short_name != ".." && !short_name.empty() && short_name.size() <= 64 &&
            std::ranges::all_of(short_name, [](char c) {
    return lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
  });
  if (!ok) return base::fail("invalid short name");
  return {};
}

}  // namespace cvbgp::deploy

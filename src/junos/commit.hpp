// Configuration changes: lines applied with commit confirmed (the router rolls
// them back by itself unless a later plain commit keeps them), the plain
// commit that keeps them, rollback, and the difference to an older version.
//
// A change is two texts: "configure", the lines, "exit"; then, only when
// the router refused none of the lines, "configure", the commit line, "exit".
// A refused line, a failed commit, or a commit that did not come back makes
// the result an error, and the candidate is discarded ("rollback 0") so that
// nothing of it is committed later by someone else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "junos/runner.hpp"

namespace cvbgp::junos {

inline constexpr int kDefaultConfirmMinutes = 5;

// The first trimmed line of `output` that begins with "error:" or holds
// "commit failed", "syntax error", "unknown command", "missing argument" or
// "invalid value"; empty when none.
std::string commit_error(std::string_view output);

// Applies `commands` (configuration-mode lines, each one line) with
// "commit confirmed <minutes>"; 0 minutes means 5. Errors: "no commands to
// apply", an invalid line or minutes (nothing sent), the client's error, or
// "router rejected config: <line>" (the output holds the router's answer).
Reply commit_confirmed(CommandRunner& router, const std::vector<std::string>& commands, int minutes);
// Keeps a pending commit confirmed: "configure\ncommit\nexit".
Reply confirm_commit(CommandRunner& router);
// "configure\nrollback <index>\ncommit\nexit", committed at once; index 0..49.
Reply rollback_config(CommandRunner& router, int index);
// "show configuration | compare rollback <index>"; index 0..49.
Reply show_rollback_compare(CommandRunner& router, int index);

// One interface address line through commit_confirmed; the family is inet6
// when the address holds ":". Interface and address are checked first.
Reply set_interface_ip(CommandRunner& router, std::string_view interface, std::string_view address, int minutes);
Reply delete_interface_ip(CommandRunner& router, std::string_view interface, std::string_view address, int minutes);

}  // namespace cvbgp::junos

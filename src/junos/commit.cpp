#include "junos/commit.hpp"

#include "base/log.hpp"
#include "junos/quoting.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

constexpr int kMaxRollback = 49;
constexpr int kMaxConfirmMinutes = 65535;

Reply refused(base::Error error) { return {"", std::move(error)}; }

// Whether the router may have received the text, so lines of it may sit in
// the shared candidate: everything but a failed connect.
bool reached_router(const Reply& reply) {
  if (reply.ok()) return true;
  const auto& m = reply.error->message();
  return m.starts_with("command error: ") || m.starts_with("command timed out") || m.starts_with("SSH session: ");
}

// Drops the shared candidate back to the committed configuration.
void discard_candidate(CommandRunner& router) {
  auto discard = router.run_command("configure\nrollback 0\nexit\n");
  if (!discard.ok()) base::log::warn("Failed to discard rejected candidate", {{"error", *discard.error}});
}

// A change the router did not take: drop what is left in the candidate.
Reply examined(CommandRunner& router, Reply reply) {
  if (!reached_router(reply)) return reply;
  std::string failed = commit_error(reply.output);
  if (failed.empty() && reply.ok()) return reply;
  discard_candidate(router);
  if (!failed.empty()) reply.error = base::Error(fmt::format("router rejected config: {}", failed));
  return reply;
}

Reply interface_line(CommandRunner& router, std::string_view verb, std::string_view interface,
                     std::string_view address, int minutes) {
  if (auto ok = check_interface(interface); !ok) return refused(ok.error());
  if (auto ok = check_interface_address(address); !ok) return refused(ok.error());
  std::string_view family = address.find(':') != std::string_view::npos ? "inet6" : "inet";
  return commit_confirmed(router, {fmt::format("{} interfaces {} family {} address {}", verb, interface, family, address)},
                          minutes);
}

}  // namespace

std::string commit_error(std::string_view output) {
  for (auto raw : split_lines(output)) {
    auto line = trim(raw);
    if (line.starts_with("error:") || line.find("commit failed") != std::string_view::npos ||
        line.find("syntax error") != std::string_view::npos || line.find("unknown command") != std::string_view::npos ||
        line.find("missing argument") != std::string_view::npos || line.find("invalid value") != std::string_view::npos)
      return std::string(line);
  }
  return "";
}

Reply commit_confirmed(CommandRunner& router, const std::vector<std::string>& commands, int minutes) {
  if (commands.empty()) return refused(base::Error("no commands to apply"));
  if (minutes == 0) minutes = kDefaultConfirmMinutes;
  if (minutes < 0 || minutes > kMaxConfirmMinutes)
    return refused(base::Error(fmt::format("invalid minutes {}: must be 1..{}", minutes, kMaxConfirmMinutes)));
  std::string text = "configure\n";
  for (const auto& command : commands) {
    if (auto ok = check_line(command); !ok) return refused(ok.error());
    text += command;
    text += '\n';
  }
  text += "exit\n";
  // The lines go first and the commit only once none was refused: a router
  // in CLI mode reports a bad line and goes on, so one script would commit
  // the lines around it.
  auto taken = router.run_command(text);
  if (!reached_router(taken)) return taken;
  if (auto failed = commit_error(taken.output); !failed.empty() || !taken.ok()) {
    discard_candidate(router);
    if (!failed.empty()) taken.error = base::Error(fmt::format("router rejected config: {}", failed));
    return taken;
  }
  auto commit = router.run_command(fmt::format("configure\ncommit confirmed {}\nexit\n", minutes));
  // Whatever kept the commit from its answer, the lines must not wait in
  // the candidate for a later plain commit to keep.
  if (!commit.ok() && commit_error(commit.output).empty()) {
    discard_candidate(router);
    return commit;
  }
  commit = examined(router, std::move(commit));
  commit.output = taken.output + commit.output;
  return commit;
}

Reply confirm_commit(CommandRunner& router) { return examined(router, router.run_command("configure\ncommit\nexit")); }

Reply rollback_config(CommandRunner& router, int index) {
  if (index < 0 || index > kMaxRollback)
    return refused(base::Error(fmt::format("invalid rollback index {}: must be 0..{}", index, kMaxRollback)));
  return examined(router, router.run_command(fmt::format("configure\nrollback {}\ncommit\nexit", index)));
}

Reply show_rollback_compare(CommandRunner& router, int index) {
  if (index < 0 || index > kMaxRollback)
    return refused(base::Error(fmt::format("invalid rollback index {}: must be 0..{}", index, kMaxRollback)));
  return router.run_command(fmt::format("show configuration | compare rollback {}", index));
}

Reply set_interface_ip(CommandRunner& router, std::string_view interface, std::string_view address, int minutes) {
  return interface_line(router, "set", interface, address, minutes);
}

Reply delete_interface_ip(CommandRunner& router, std::string_view interface, std::string_view address, int minutes) {
  return interface_line(router, "delete", interface, address, minutes);
}

}  // namespace cvbgp::junos

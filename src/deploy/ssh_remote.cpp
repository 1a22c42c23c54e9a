/*
 * Carries out shell commands and file writes over one SSH client. Both operations set the client's
 * timeout, wrap the command for the login user, execute it and reduce the result to a RemoteRun.
 * The timeout is set on the client rather than passed with the command, so it has to be set before
 * each execute.
 */
#include "deploy/ssh_remote.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/duration.hpp"
#include "base/text_quote.hpp"

namespace cvbgp::deploy {
namespace {

// Output of both streams, and the failure of a run that did not end with 0.
RemoteRun ssh_remote_outcome(base::Result<junos::Execution> run, std::chrono::milliseconds timeout) {
  // There is no output to keep here; the failures below keep whatever the command printed.
  if (!run) return {"", run.error().wrap("session")};
  // Standard error follows all of standard output, not interleaved as it arrived. The trimmed view
  // points into the temporary sum, so it is copied within this same expression.
  RemoteRun out{std::string(base::trim_space(run->out + run->err)), std::nullopt};
  // Tested before the exit status, so that a timed-out command without a status is reported as a
  // timeout.
  if (run->timed_out)
    out.error = base::Error(fmt::format("timed out after {}", base::format_duration(timeout)));
  else if (!run->exit_status)
    out.error = base::Error("session ended without an exit status");
  else if (*run->exit_status != 0)
    out.error = base::Error(fmt::format("exit status {}", *run->exit_status));
  return out;
}

}  // namespace

std::string command_for_user(std::string_view user, std::string_view command) {
  if (user == "root") return std::string(command);
  // The whole command is one quoted argument of sh, so its redirections and && chains also run as
  // root. With a plain "sudo cat > file" the login user's shell would open the file.
  return "sudo -n sh -c " + base::shell_quoted(command);
}

SshRemote::SshRemote(std::unique_ptr<junos::Client> client, std::string user)
    : client_(std::move(client)), user_(std::move(user)) {}

RemoteRun SshRemote::run(std::string_view command, std::chrono::milliseconds timeout) {
  client_->set_command_timeout(timeout);
  return ssh_remote_outcome(client_->execute(command_for_user(user_, command)), timeout);
}

base::Result<void> SshRemote::push(std::string_view content, std::string_view path, std::string_view mode,
                                   std::chrono::milliseconds timeout) {
  // The umask keeps a newly created file private to its owner while the content arrives; chmod
  // sets the final mode only after cat has succeeded. Path and mode are inserted as they stand and
  // must be plain shell words.
  const std::string command = fmt::format("umask 077; cat > {0} && chmod {1} {0}", path, mode);
  client_->set_command_timeout(timeout);
  auto run = client_->execute(command_for_user(user_, command), content);
  // Checked apart from the outcome so that a session failure comes back without the "write <path>"
  // prefix.
  if (!run) return base::fail(run.error().wrap("session"));
  RemoteRun done = ssh_remote_outcome(std::move(run), timeout);
  if (done.error) return base::fail("write {}: {}: {}", path, done.error->message(), done.output);
  return {};
}

}  // namespace cvbgp::deploy

// The guarded push of a prebuilt command list: commit confirmed on the
// request's own connection, that connection closed, then the probe keeps the
// change with a plain commit of its own. The router's change lock is held
// from the commit to the end of the probe, so no other change slips between.
#include "routers/guarded_change.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "junos/commit.hpp"

namespace cvbgp::routers {

namespace {

// Closes the connection after each command: the lines, the commit confirmed
// and a discard after a refused line or commit each reconnect by themselves.
class PushRunner final : public junos::CommandRunner {
 public:
  explicit PushRunner(junos::Client& client) : client_(client) {}
  junos::Reply run_command(std::string_view command) override {
    auto reply = client_.run_command(command);
    client_.close();
    return reply;
  }
  junos::Reply run_script(std::string_view script) override {
    auto reply = client_.run_script(script);
    client_.close();
    return reply;
  }

 private:
  junos::Client& client_;
};

}  // namespace

GuardedOutcome GuardedChanges::push_and_probe(junos::MX204& client, std::string_view id,
                                              const std::vector<std::string>& commands, int minutes, bool probe) {
  PushRunner runner(client);
  return apply(id, runner, commands, minutes, probe);
}

GuardedOutcome GuardedChanges::push_and_probe(const HeldChangeLock& held, junos::MX204& client,
                                              const std::vector<std::string>& commands, int minutes, bool probe) {
  PushRunner runner(client);
  return apply(held, runner, commands, minutes, probe);
}

base::Result<void> GuardedChanges::shared_list_push(std::string_view id, const std::vector<std::string>& commands,
                                                    int minutes) {
  const auto held = hold(id);
  return shared_list_push(held, commands, minutes);
}

base::Result<void> GuardedChanges::shared_list_push(const HeldChangeLock& held,
                                                    const std::vector<std::string>& commands, int minutes) {
  const std::string& id = held.router_id();
  auto done = access_.session(id, [&](junos::MX204& client, const store::Router&) -> base::Result<GuardedOutcome> {
    return push_and_probe(held, client, commands, minutes);
  });
  if (!done) return std::unexpected(done.error());
  if (!done->reply.ok())
    return base::fail("{} (output: {})", done->reply.error->message(), base::trim_space(done->reply.output));
  const auto& kept = *done->kept;
  if (kept.error) return base::fail("commit confirmed applied but auto-confirm errored: {}", kept.error->message());
  if (!kept.confirmed)
    return base::fail("commit confirmed applied but not confirmed: {} (will auto-rollback)", kept.message);
  return {};
}

}  // namespace cvbgp::routers

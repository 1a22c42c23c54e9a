// The guarded push of a prebuilt command list: commit confirmed on the
// request's own connection, that connection closed, then the probe keeps the
// change with a plain commit of its own. The router's change lock is held
// from the commit to the end of the probe, so no other change slips between.
#include <fmt/format.h>

#include "api/routers/router_change_inputs.hpp"
#include "api/routers/router_push.hpp"
#include "api/routers/router_routes.hpp"
#include "base/ascii.hpp"
#include "junos/commit.hpp"

namespace cvbgp::api {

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

base::Result<int> router_push_minutes(std::int64_t minutes) {
  if (minutes < 1) return junos::kDefaultConfirmMinutes;
  if (auto ok = check_confirm_minutes(minutes); !ok) return std::unexpected(ok.error());
  return static_cast<int>(minutes);
}

GuardedOutcome RouterRoutes::push_and_probe(junos::MX204& client, std::string_view id,
                                            const std::vector<std::string>& commands, int minutes) {
  PushRunner runner(client);
  return changes_.apply(id, runner, commands, minutes, true);
}

base::Result<void> RouterRoutes::shared_list_push(std::string_view id, const std::vector<std::string>& commands,
                                                  int minutes) {
  auto access = junos_client(id);
  if (!access) return std::unexpected(access.error());
  struct Closer {
    junos::Client& client;
    ~Closer() { client.close(); }
  } closer{access->client};
  if (auto c = access->client.connect(); !c) return std::unexpected(c.error());
  remember_host_key(id, access->client);

  auto done = push_and_probe(access->client, id, commands, minutes);
  if (!done.reply.ok())
    return base::fail("{} (output: {})", done.reply.error->message(), base::trim_space(done.reply.output));
  const auto& kept = *done.kept;
  if (kept.error) return base::fail("commit confirmed applied but auto-confirm errored: {}", kept.error->message());
  if (!kept.confirmed)
    return base::fail("commit confirmed applied but not confirmed: {} (will auto-rollback)", kept.message);
  return {};
}

}  // namespace cvbgp::api

#include "routers/guarded_change.hpp"

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/duration.hpp"
#include "base/ticker.hpp"
#include "junos/commit.hpp"
#include "junos/reachability.hpp"

namespace cvbgp::routers {

void GuardedChanges::set_timing(AutoConfirmTiming timing) {
  std::lock_guard lock(mu_);
  timing_ = timing;
}

AutoConfirmTiming GuardedChanges::timing() const {
  std::lock_guard lock(mu_);
  return timing_;
}

std::shared_ptr<std::mutex> GuardedChanges::lock_for(std::string_view router_id) {
  std::lock_guard lock(mu_);
  auto it = locks_.find(router_id);
  if (it == locks_.end()) it = locks_.emplace(std::string(router_id), std::make_shared<std::mutex>()).first;
  return it->second;
}

HeldChangeLock GuardedChanges::hold(std::string_view router_id) {
  return HeldChangeLock(std::string(router_id), lock_for(router_id));
}

GuardedOutcome GuardedChanges::apply(std::string_view router_id, junos::CommandRunner& router,
                                     const std::vector<std::string>& commands, int minutes, bool probe) {
  const auto held = hold(router_id);
  return apply_locked(router_id, router, commands, minutes, probe);
}

GuardedOutcome GuardedChanges::apply(const HeldChangeLock& held, junos::CommandRunner& router,
                                     const std::vector<std::string>& commands, int minutes, bool probe) {
  return apply_locked(held.router_id(), router, commands, minutes, probe);
}

GuardedOutcome GuardedChanges::apply_locked(std::string_view router_id, junos::CommandRunner& router,
                                            const std::vector<std::string>& commands, int minutes, bool probe) {
  if (minutes == 0) minutes = junos::kDefaultConfirmMinutes;
  const auto committed_at = clock_.now();
  GuardedOutcome out{.reply = junos::commit_confirmed(router, commands, minutes)};
  if (!probe || !out.reply.ok()) return out;
  const auto t = timing();
  const auto give_up_at = committed_at + t.window_minute * minutes - t.margin;
  out.kept = probe_unlocked(router_id, give_up_at);
  return out;
}

AutoConfirmOutcome GuardedChanges::auto_confirm_if_reachable(std::string_view router_id,
                                                             std::optional<TimePoint> give_up_at) {
  auto change_lock = lock_for(router_id);
  std::lock_guard held(*change_lock);
  return probe_unlocked(router_id, give_up_at);
}

AutoConfirmOutcome GuardedChanges::probe_unlocked(std::string_view router_id, std::optional<TimePoint> give_up_at) {
  const auto t = timing();
  auto record = access_.junos_client(router_id);
  if (!record && record.error().message() == "router not found") return {.error = record.error()};
  std::string last_error;
  const auto past_window = [&] { return give_up_at && clock_.now() >= *give_up_at; };
  // An attempt may take its TCP, connect and check time-outs in full: one
  // that could run past `give_up_at` does not start.
  const auto attempt_length = t.tcp_timeout + t.connect_timeout + t.check_timeout;
  const auto no_room = [&] { return give_up_at && clock_.now() + attempt_length > *give_up_at; };
  for (int attempt = 1; attempt <= t.attempts; ++attempt) {
    if (attempt > 1) base::block_for(base::Context::background(), t.pause, clock_);
    if (no_room()) break;
    auto access = access_.junos_client(router_id);
    if (!access) return {.error = access.error()};
    const auto& r = *access->record;
    if (auto ping = junos::ping_tcp(r.host, static_cast<int>(r.port), t.tcp_timeout); !ping) {
      last_error = ping.error().message();
      continue;
    }
    auto config = access->client.config();
    config.connect_timeout = t.connect_timeout;
    config.command_timeout = t.check_timeout;
    junos::Client client(std::move(config));
    if (auto check = junos::verify_reachable(client); !check) {
      last_error = check.error().message();
      client.close();
      continue;
    }
    // The window may have run out while the check waited: a commit now
    // could only report a change the router already dropped.
    if (past_window()) {
      client.close();
      break;
    }
    client.set_command_timeout(t.commit_timeout);
    auto commit = junos::confirm_commit(client);
    client.close();
    if (!commit.ok())
      return {.output = commit.output,
              .error = base::Error(
                  fmt::format("router reachable but confirming the commit failed: {}", commit.error->message()))};
    return {.confirmed = true,
            .message = fmt::format("router still reachable after {} attempt(s) — commit confirmed and kept", attempt)};
  }
  const auto waited = std::chrono::duration_cast<base::Duration>(t.pause * t.attempts);
  std::string message = fmt::format(
      "router did not become reachable within {} of the commit — letting it roll back",
      base::format_duration(waited));
  return {.message = fmt::format("{} (last probe: {})", message, last_error)};
}

}  // namespace cvbgp::routers

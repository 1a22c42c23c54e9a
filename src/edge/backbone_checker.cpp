/*
 * Polls the local router over SNMP and keeps an up or down record for it and for the backbone
 * targets. The poll does not probe the targets themselves: they all take the local router's
 * result. Each poll copies its settings, asks the router, records the outcome and then hands the
 * target results to the callback with no lock held. mu_ guards the settings, targets and
 * callbacks, health_mu_ the records; code that needs both takes mu_ first.
 */
#include "edge/backbone_checker.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::edge {

void to_json(base::Json& j, const BackboneStatus& s) {
  j = base::Json{{"backbone_ip", s.backbone_ip},
                 {"edge_name", s.edge_name},
                 {"community", s.community},
                 {"is_up", s.is_up},
                 {"last_check", base::format_rfc3339(s.last_check)},
                 {"last_change", base::format_rfc3339(s.last_change)},
                 {"check_count", s.check_count},
                 {"fail_count", s.fail_count}};
  // The error, system name and uptime are left out when empty, so readers must treat these keys as
  // optional.
  if (!s.error.empty()) j["error"] = s.error;
  j["method"] = s.method;
  if (!s.sys_name.empty()) j["sys_name"] = s.sys_name;
  if (!s.uptime.empty()) j["uptime"] = s.uptime;
}

// Ticks are hundredths of a second. 9000000 ticks are 90000 seconds, which is one day and 3600
// seconds over, so the text is "1d 1h 0m". Anything under a minute gives "0m".
std::string format_uptime(std::uint32_t ticks) {
  const std::uint32_t seconds = ticks / 100;
  const std::uint32_t days = seconds / 86400, hours = (seconds % 86400) / 3600, minutes = (seconds % 3600) / 60;
  if (days > 0) return fmt::format("{}d {}h {}m", days, hours, minutes);
  if (hours > 0) return fmt::format("{}h {}m", hours, minutes);
  return fmt::format("{}m", minutes);
}

BackboneChecker::BackboneChecker(SNMPConfig snmp, SnmpGet get) : snmp_(std::move(snmp)), get_(std::move(get)) {
  // Port 0 stands for "not set" and becomes the standard SNMP port.
  if (snmp_.port == 0) snmp_.port = 161;
  if (!get_) get_ = [](const SNMPConfig& c) { return snmp_get_system(c); };
}

// Both are replaced under one lock, so report_results() cannot pair a new callback with an old
// spawner.
void BackboneChecker::set_on_result(OnResult on_result, Spawn spawn) {
  std::unique_lock lock(mu_);
  on_result_ = std::move(on_result);
  spawn_ = std::move(spawn);
}

// May insert, so the caller must hold health_mu_ exclusively; a shared lock is not enough.
BackboneStatus& BackboneChecker::local_entry_locked() {
  auto it = health_.find(kLocalKey);
  if (it == health_.end()) {
    BackboneStatus local{.backbone_ip = snmp_.host, .edge_name = "Local MX204"};
    it = health_.emplace(kLocalKey, std::move(local)).first;
  }
  return it->second;
}

void BackboneChecker::set_targets(std::vector<BackboneTarget> targets) {
  std::unique_lock lock(mu_);
  targets_ = std::move(targets);
  std::unique_lock table(health_mu_);
  // The local entry comes first because target_entry_locked() copies its state into new targets.
  // Entries that already exist keep their state and counters.
  local_entry_locked();
  for (const auto& t : targets_) target_entry_locked(t.edge_name, t.backbone_ip, t.community);
}

BackboneStatus& BackboneChecker::target_entry_locked(const std::string& edge_name, const std::string& backbone_ip,
                                                     const std::string& community) {
  auto it = health_.find(backbone_ip);
  if (it != health_.end()) return it->second;
  // Targets take the local router's answer, so a new one joins in its
  // current state rather than down until the next poll.
  auto local = health_.find(kLocalKey);
  const bool up = local != health_.end() && local->second.is_up;
  return health_
      .emplace(backbone_ip,
               BackboneStatus{.backbone_ip = backbone_ip, .edge_name = edge_name, .community = community, .is_up = up})
      .first->second;
}

// An address without a record is answered with the local router's state, as its target would get
// at the next poll. Without a local record either, the answer is down.
bool BackboneChecker::is_backbone_up(std::string_view backbone_ip) const {
  std::shared_lock table(health_mu_);
  if (auto it = health_.find(backbone_ip); it != health_.end()) return it->second.is_up;
  if (auto it = health_.find(kLocalKey); it != health_.end()) return it->second.is_up;
  return false;
}

// Returns copies, so the caller can use the list without a lock while polls go on.
std::vector<BackboneStatus> BackboneChecker::health() const {
  std::shared_lock table(health_mu_);
  std::vector<BackboneStatus> out;
  out.reserve(health_.size());
  for (const auto& [key, status] : health_) out.push_back(status);
  return out;
}

SNMPConfig BackboneChecker::snmp() const {
  std::shared_lock lock(mu_);
  return snmp_;
}

void BackboneChecker::check_all() {
  SNMPConfig snmp;
  std::vector<BackboneTarget> targets;
  {
    // Copied so that the lock is released before the SNMP request, which may wait for time-outs
    // and would otherwise hold up set_targets() and set_on_result().
    std::shared_lock lock(mu_);
    snmp = snmp_;
    targets = targets_;
  }
  if (snmp.host.empty()) return;
  // Targets take the local router's answer; the results are reported once
  // all of them are recorded.
  auto record_all = [&](bool up, const std::string& error) {
    std::vector<std::pair<BackboneTarget, bool>> results;
    for (const auto& t : targets) {
      record_health(t.edge_name, t.backbone_ip, t.community, up, error);
      results.emplace_back(t, up);
    }
    report_results(results);
  };

  auto result = get_(snmp);
  if (!result) {
    const auto& failure = result.error();
    std::string local_error, target_error;
    // Failing to open the session and failing to get an answer are worded differently, and the
    // local router and its targets each get a text of their own.
    if (failure.at_open) {
      log::warn("Backbone check: SNMP connection failed", {{"error", failure.message}, {"mx204", snmp.host}});
      local_error = "SNMP connection failed: " + failure.message;
      target_error = failure.message;
    } else {
      local_error = "SNMP GET failed: " + failure.message;
      target_error = "MX204 unreachable: " + failure.message;
    }
    // The local record is updated before the targets. A target first seen in this poll then starts
    // in the new state and is not logged as a change.
    update_local_health(false, local_error, "", "");
    record_all(false, target_error);
    return;
  }
  const std::string uptime = result->uptime_ticks ? format_uptime(*result->uptime_ticks) : std::string();
  update_local_health(true, "", result->sys_name.value_or(""), uptime);
  record_all(true, "");
}

void BackboneChecker::update_local_health(bool up, const std::string& error, const std::string& sys_name,
                                          const std::string& uptime) {
  // Read before health_mu_ is taken, since snmp() locks mu_. set_targets() locks mu_ and then
  // health_mu_, so the opposite order here could deadlock.
  const std::string host = snmp().host;
  std::unique_lock table(health_mu_);
  auto& entry = local_entry_locked();
  const bool was_up = entry.is_up;
  entry.is_up = up;
  entry.last_check = base::now();
  ++entry.check_count;
  entry.error = error;
  entry.sys_name = sys_name;
  entry.uptime = uptime;
  if (!up) ++entry.fail_count;
  if (was_up == up) return;
  // Moves only when the state flips, while last_check moves with every poll.
  entry.last_change = entry.last_check;
  log::warn("Local MX204 state changed", {{"mx204", host}, {"state", up ? "UP" : "DOWN"}, {"sysName", sys_name}});
}

void BackboneChecker::update_health(const std::string& edge_name, const std::string& backbone_ip,
                                    const std::string& community, bool up, const std::string& error) {
  // record_health() has released health_mu_ by the time it returns, so the callback may call
  // is_backbone_up() or health() without locking itself out.
  record_health(edge_name, backbone_ip, community, up, error);
  report_results({{BackboneTarget{.edge_name = edge_name, .backbone_ip = backbone_ip, .community = community}, up}});
}

void BackboneChecker::record_health(const std::string& edge_name, const std::string& backbone_ip,
                                    const std::string& community, bool up, const std::string& error) {
  std::unique_lock table(health_mu_);
  auto& entry = target_entry_locked(edge_name, backbone_ip, community);
  const bool was_up = entry.is_up;
  entry.is_up = up;
  entry.last_check = base::now();
  ++entry.check_count;
  entry.error = error;
  // A running total that a success does not reset: up, down, down, up adds 4 to check_count and 2
  // to fail_count.
  if (!up) ++entry.fail_count;
  if (was_up == up) return;
  entry.last_change = entry.last_check;
  log::warn("Backbone state changed", {{"target", backbone_ip}, {"edge", edge_name}, {"state", up ? "UP" : "DOWN"}});
}

void BackboneChecker::report_results(const std::vector<std::pair<BackboneTarget, bool>>& results) {
  OnResult on_result;
  Spawn spawn;
  {
    // The callbacks are copied and run after the lock is released, so one that calls back into
    // this object does not deadlock on mu_.
    std::shared_lock lock(mu_);
    on_result = on_result_;
    spawn = spawn_;
  }
  if (!on_result || !spawn) return;
  // Every job is asked for before any is started.
  std::vector<std::function<void()>> jobs;
  // An empty job means the callback has nothing to run for that target.
  for (const auto& [target, up] : results)
    if (auto job = on_result(target, up)) jobs.push_back(std::move(job));
  for (auto& job : jobs) spawn(std::move(job));
}

void BackboneChecker::start(const base::Context& ctx, boost::asio::any_io_executor io, base::WorkerPool& pool,
                            base::Clock& clock) {
  // The timer holds only a weak reference and so does not keep the checker alive. The pool is
  // captured by reference and must outlive the timer.
  std::weak_ptr<BackboneChecker> weak = weak_from_this();
  base::run_every(io, ctx, {.interval = interval_, .run_at_once = true}, [weak, ctx, &pool] {
    auto self = weak.lock();
    if (!self || ctx.done()) return;
    // A poll still running (two time-outs at most) skips this tick.
    if (self->polling_.exchange(true)) return;
    pool.post([self] {
      // The destructor clears the flag even when check_all() throws. Were it left set, every later
      // tick would be skipped. The captured `self` keeps the flag's owner alive until then.
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
      } done{self->polling_};
      self->check_all();
    });
  }, clock);
}

}  // namespace cvbgp::edge

// The backbone health checker: polls the POP's local router over SNMP v2c
// every 15 s. While the router answers every backbone target counts as up,
// while it does not every target counts as down; targets are never polled
// themselves, and a new one starts in the local router's state. Every
// recorded target result goes to `on_result`, which may hand back a job to
// run on a task of its own.
//
// Locks: `mu_` (settings and targets) before `health_mu_` (the table). A
// poll holds neither while it talks SNMP.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "edge/backbone_health.hpp"
#include "edge/snmp_get.hpp"

namespace cvbgp::edge {

// One entry of the health table, keyed by backbone address or "local".
struct BackboneStatus {
  std::string backbone_ip;
  std::string edge_name;
  std::string community;
  bool is_up = false;
  base::Time last_check = base::zero_time();
  base::Time last_change = base::zero_time();
  std::int64_t check_count = 0;
  std::int64_t fail_count = 0;
  std::string error;
  std::string method = "snmp";
  std::string sys_name;
  std::string uptime;
};

void to_json(base::Json& j, const BackboneStatus& s);

// "%dd %dh %dm", "%dh %dm" or "%dm" of TimeTicks (hundredths of a second).
std::string format_uptime(std::uint32_t ticks);

class BackboneChecker final : public BackboneHealth, public std::enable_shared_from_this<BackboneChecker> {
 public:
  using SnmpGet = std::function<std::expected<SnmpReading, SnmpFailure>(const SNMPConfig&)>;
  // Called with each recorded target result, flip or not, so that a caller
  // whose view of a target went stale (the filter built before this checker
  // polled) catches up at the next poll. The job it returns, if any, runs on
  // a task of its own (through Spawn). A poll records every result before it
  // calls any of them, so the jobs of one poll see all of its results.
  using OnResult = std::function<std::function<void()>(const BackboneTarget&, bool up)>;
  using Spawn = std::function<void(std::function<void()>)>;

  static constexpr const char* kLocalKey = "local";

  // Port 0 becomes 161. `get` defaults to net-snmp (5 s, 1 retry).
  explicit BackboneChecker(SNMPConfig snmp, SnmpGet get = {});

  // Set before start().
  void set_on_result(OnResult on_result, Spawn spawn);

  void set_targets(std::vector<BackboneTarget> targets) override;
  bool is_backbone_up(std::string_view backbone_ip) const override;
  std::vector<BackboneStatus> health() const;
  SNMPConfig snmp() const;

  // One poll and the updates it causes. Blocking.
  void check_all();
  // Polls at once and every interval of `clock` until `ctx` ends: the ticks
  // on `io`, the polls on `pool`, one at a time. The clock must outlive `io`.
  void start(const base::Context& ctx, boost::asio::any_io_executor io, base::WorkerPool& pool,
             base::Clock& clock = base::Clock::real());

  void update_local_health(bool up, const std::string& error, const std::string& sys_name,
                           const std::string& uptime);
  void update_health(const std::string& edge_name, const std::string& backbone_ip, const std::string& community,
                     bool up, const std::string& error);

  std::chrono::steady_clock::duration interval() const { return interval_; }
  void set_interval(std::chrono::steady_clock::duration d) { interval_ = d; }

 private:
  BackboneStatus& local_entry_locked();
  // The target's entry; a missing one is made in the local entry's state.
  BackboneStatus& target_entry_locked(const std::string& edge_name, const std::string& backbone_ip,
                                      const std::string& community);
  // Records one target result, logging a flip.
  void record_health(const std::string& edge_name, const std::string& backbone_ip, const std::string& community,
                     bool up, const std::string& error);
  void report_results(const std::vector<std::pair<BackboneTarget, bool>>& results);

  mutable std::shared_mutex mu_;
  SNMPConfig snmp_;
  std::vector<BackboneTarget> targets_;

  mutable std::shared_mutex health_mu_;
  std::map<std::string, BackboneStatus, std::less<>> health_;

  SnmpGet get_;
  OnResult on_result_;
  Spawn spawn_;
  std::chrono::steady_clock::duration interval_ = std::chrono::seconds(15);
  std::atomic<bool> polling_{false};
};

}  // namespace cvbgp::edge

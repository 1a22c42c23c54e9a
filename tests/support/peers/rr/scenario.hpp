// One run of the route-reflector benchmark: a reflector, one route source,
// K clients, a full feed of one route mix, then a policy change with soft
// resets.
//
//   feed:  from the source's first UPDATE to the moment the last client
//          holds every path;
//   reset: from the policy change to the last UPDATE a client received,
//          once every client holds every path with the marker and the
//          reflector has been quiet for two seconds (its CPU until it is idle);
//   churn: with the table held, the source withdraws `churn` prefixes and
//          announces them again with a new AS path: from the first of those
//          UPDATEs to the last one a client needed to be in step again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"
#include "support/peers/rr/reflector.hpp"
#include "support/peers/rr/route_mix.hpp"

namespace cvbgp::test::rr {

struct ScenarioOptions {
  ReflectorKind reflector = ReflectorKind::bird;
  MixKind mix = MixKind::bench;
  std::size_t paths = 10000;
  std::size_t clients = 1;
  bool v6 = false;
  // The reflector is <subnet>.<first_host>, the source the next address,
  // the clients the ones after it.
  std::string subnet = "127.0.60";
  int first_host = 1;
  std::uint16_t port = 17900;
  // GoBGP's API or the daemon's admin API on the reflector's address; 0:
  // the port after `port`. The daemon's metrics; 0: the port after that.
  std::uint16_t api_port = 0;
  std::uint16_t metrics_port = 0;
  std::filesystem::path speaker_program;
  std::filesystem::path daemon_program;
  std::filesystem::path standin_program;
  bool soft_reset = true;
  std::size_t churn = 0;  // prefixes of the churn phase; 0: none
  std::chrono::seconds phase_timeout{900};
  // Progress lines for the operator; may be empty.
  std::function<void(const std::string&)> progress;
  // Called with the PIDs of the reflector and its helpers once they run,
  // and with none when they are gone.
  std::function<void(const std::vector<pid_t>&)> reflector_pids;
};

struct ScenarioResult {
  double feed_seconds = 0;
  double feed_cpu_seconds = 0;
  std::size_t rss_before_bytes = 0;
  std::size_t peak_rss_bytes = 0;
  double bytes_per_path = 0;  // (peak RSS - RSS before the feed) / paths
  bool reset_measured = false;  // the run had a policy change
  double reset_seconds = 0;
  double reset_cpu_seconds = 0;
  bool churn_measured = false;  // the run had a churn phase
  double churn_seconds = 0;
  double churn_cpu_seconds = 0;
};

base::Result<ScenarioResult> run_scenario(const ScenarioOptions& options);

}  // namespace cvbgp::test::rr

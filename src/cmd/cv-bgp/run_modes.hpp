// The two run modes. Each returns once its listeners and tasks are started,
// with what it built; the caller keeps that until the process ends.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "base/context.hpp"
#include "base/worker_pool.hpp"
#include "cmd/cv-bgp/bgp_runtime.hpp"
#include "cmd/cv-bgp/running_mode.hpp"
#include "config/config.hpp"
#include "update/updater.hpp"

namespace cvbgp::cmd {

struct Runtime {
  base::Context root;
  boost::asio::io_context& io;
  base::WorkerPool& workers;       // quick blocking work (API reads, sign-in)
  base::WorkerPool& slow_workers;  // slow work: edge pushes, RPKI fetches, state saves
  base::WorkerPool& router_workers;  // router SSH sessions and key generation
  const config::Config& config;
  std::shared_ptr<BgpRuntime> bgp;
  std::string config_path;  // the -config value as given, possibly empty
  std::shared_ptr<update::Updater> updater;  // handed to the central's admin API
};

std::unique_ptr<RunningMode> run_central(Runtime& rt);
std::unique_ptr<RunningMode> run_edge(Runtime& rt);

}  // namespace cvbgp::cmd

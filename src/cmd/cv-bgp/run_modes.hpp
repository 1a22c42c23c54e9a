// The two run modes. Each returns once its listeners and tasks are started.
#pragma once

#include <string>

#include <boost/asio/io_context.hpp>

#include "base/context.hpp"
#include "base/worker_pool.hpp"
#include "cmd/cv-bgp/bgp_runtime.hpp"
#include "config/config.hpp"

namespace cvbgp::cmd {

struct Runtime {
  base::Context root;
  boost::asio::io_context& io;
  base::WorkerPool& workers;
  const config::Config& config;
  BgpRuntime& bgp;
  std::string config_path;  // the -config value as given, possibly empty
};

void run_central(Runtime& rt);
void run_edge(Runtime& rt);

}  // namespace cvbgp::cmd

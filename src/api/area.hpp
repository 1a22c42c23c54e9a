// What every area of the admin server is given: the pools its handlers run
// on, the event broadcast, the state file's change signal and the clock.
// An area is a class with a Deps struct of its own stores and services, made
// from an AreaContext and its Deps, that registers its routes with
// add_to(RouteTable&). The context's callables and references outlive the
// area.
#pragma once

#include <functional>
#include <string>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"

namespace cvbgp::api {

struct AreaContext {
  base::WorkerPool& pool;         // quick answers, reads
  base::WorkerPool& slow_pool;    // changes: state saves, edge pushes, policy rebuilds
  base::WorkerPool& router_pool;  // router sessions, so that a silent router holds no API thread
  // Sends an event to every WebSocket client; safe from any thread.
  std::function<void(std::string type, base::Json data)> broadcast;
  // A store changed: writes the whole state file. Blocks on the write: call
  // it from a pool job.
  std::function<void()> changed;
  base::Clock& clock;
};

}  // namespace cvbgp::api

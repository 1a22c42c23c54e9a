// Handlers whose work blocks (SSH, outgoing HTTP, big files) run on a worker
// pool, never on the connection's I/O thread:
//
//   router.post("/routers/:id/command", on_pool(pool, [this](Request& req) { return run_command(req); }));
//
// The request stays owned by its connection while the job runs; the answer is
// written from the connection's own strand.
#pragma once

#include <utility>

#include "base/worker_pool.hpp"
#include "http/handler.hpp"

namespace cvbgp::http {

template <typename F>
Handler on_pool(base::WorkerPool& pool, F job) {
  return [&pool, job = std::move(job)](Request& req) -> boost::asio::awaitable<Response> {
    co_return co_await pool.run([&job, &req]() -> Response { return job(req); });
  };
}

}  // namespace cvbgp::http

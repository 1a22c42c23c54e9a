#include "base/worker_pool.hpp"

#include "base/log.hpp"

namespace cvbgp::base {

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() {
  pool_.stop();
  pool_.join();
}

void WorkerPool::post(std::function<void()> job) {
  boost::asio::post(pool_, [job = std::move(job)] {
    // An escaping exception would end the process.
    try {
      job();
    } catch (const std::exception& e) {
      log::error("Background job failed", {{"error", e.what()}});
    } catch (...) {
      log::error("Background job failed", {{"error", "unknown exception"}});
    }
  });
}

void WorkerPool::stop() { pool_.stop(); }

void WorkerPool::join() { pool_.join(); }

}  // namespace cvbgp::base

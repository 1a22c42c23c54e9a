#include "base/worker_pool.hpp"

namespace cvbgp::base {

WorkerPool::WorkerPool(std::size_t threads) : pool_(threads) {}

WorkerPool::~WorkerPool() {
  pool_.stop();
  pool_.join();
}

void WorkerPool::stop() { pool_.stop(); }

void WorkerPool::join() { pool_.join(); }

}  // namespace cvbgp::base

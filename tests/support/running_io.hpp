// An io_context on a thread of its own, as the daemon runs its loops.
#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace cvbgp::test {

struct RunningIo {
  RunningIo() : thread([this] { io.run(); }) {}
  ~RunningIo() {
    work.reset();
    io.stop();
    thread.join();
  }
  RunningIo(const RunningIo&) = delete;
  RunningIo& operator=(const RunningIo&) = delete;

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

}  // namespace cvbgp::test

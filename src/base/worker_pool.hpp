// The pool where blocking work runs (SSH, outgoing HTTP, big files), never on
// an I/O thread. A coroutine hands a job over and resumes on its own executor
// with the result:
//
//   auto out = co_await pool.run([&] { return client.run_command("show version"); });
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cvbgp::base {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

  // Runs `job` on the pool; the calling coroutine resumes on its own executor.
  // An exception thrown by `job` is rethrown there.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F>> run(F job) {
    using R = std::invoke_result_t<F>;
    // Outcome carries the value only when there is one (R may lack a default).
    using Outcome = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
    auto home = co_await boost::asio::this_coro::executor;
    auto initiate = [this, home, job = std::move(job)](auto handler) mutable {
      boost::asio::post(pool_, [home, job = std::move(job), handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        Outcome outcome{};
        try {
          if constexpr (std::is_void_v<R>) {
            job();
          } else {
            outcome.emplace(job());
          }
        } catch (...) {
          error = std::current_exception();
        }
        boost::asio::post(home, [handler = std::move(handler), error, outcome = std::move(outcome)]() mutable {
          std::move(handler)(error, std::move(outcome));
        });
      });
    };
    Outcome outcome = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                           void(std::exception_ptr, Outcome)>(
        std::move(initiate), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome);
  }

  // Fire and forget; an exception thrown by `job` is logged and dropped.
  void post(std::function<void()> job);

  void stop();
  void join();

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace cvbgp::base

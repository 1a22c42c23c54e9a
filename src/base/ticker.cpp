#include "base/ticker.hpp"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cvbgp::base {

boost::asio::awaitable<bool> sleep_for(Context ctx, std::chrono::steady_clock::duration duration, Clock& clock) {
  namespace asio = boost::asio;
  if (ctx.cancelled()) co_return false;
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Timer> timer = clock.make_timer(executor);
  // The timer may only be touched on its executor, so cancellation is posted
  // there. The context holds it weakly: a context may outlive the executor.
  std::weak_ptr<Timer> weak = timer;
  auto reg = ctx.on_cancel([weak, executor] {
    asio::post(executor, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  });
  boost::system::error_code ec;
  co_await timer->async_wait(clock.after(duration), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ctx.cancelled();
}

bool block_for(const Context& ctx, std::chrono::steady_clock::duration duration, Clock& clock) {
  namespace asio = boost::asio;
  if (ctx.cancelled()) return false;
  // A manual clock posts a wait only once it falls due: the guard keeps
  // run() going until then.
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto timer = clock.make_timer(io.get_executor());
  timer->start(clock.after(duration), [&work](boost::system::error_code) { work.reset(); });
  {
    auto reg = ctx.on_cancel([&io, &timer] { asio::post(io, [&timer] { timer->cancel(); }); });
    io.run();
  }
  return !ctx.cancelled();
}

void run_every(boost::asio::any_io_executor executor, Context ctx, TickerOptions options, std::function<void()> job,
               Clock& clock) {
  auto loop = [](Context ctx, TickerOptions options, std::function<void()> job,
                 Clock& clock) -> boost::asio::awaitable<void> {
    if (options.first_delay > std::chrono::steady_clock::duration::zero()) {
      if (!co_await sleep_for(ctx, options.first_delay, clock)) co_return;
    }
    if (options.run_at_once && !ctx.cancelled()) job();
    while (co_await sleep_for(ctx, options.interval, clock)) job();
  };
  boost::asio::co_spawn(executor, loop(std::move(ctx), options, std::move(job), clock), boost::asio::detached);
}

}  // namespace cvbgp::base

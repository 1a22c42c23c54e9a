// The collector's passes run off the executor that ticks them: listing the
// neighbours takes the BGP server's locks, which must never stall an I/O thread.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "metrics/collector.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::metrics {
namespace {

// Records the thread of each listing; the first one holds until released, as
// a listing behind a busy lock does.
class SlowSource : public NeighborSource {
 public:
  base::Result<std::vector<NeighborSample>> list_neighbors(const base::Context&) override {
    {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    ++calls;
    // Held only off the test's thread, so that a pass run there fails the test instead of hanging it.
    if (std::this_thread::get_id() != test_thread) released.wait(false);
    return std::vector<NeighborSample>{{.neighbor_address = "192.0.2.1", .peer_asn = 64500, .status = "established"}};
  }
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};
  std::thread::id test_thread = std::this_thread::get_id();
};

TEST(CollectorThreads, PassesRunOffTheTickingThreadAndASlowOneIsNotStacked) {
  test::LogCapture quiet{base::log::Level::error};
  Registry registry;
  BgpMetrics metrics{registry};
  SlowSource source;
  auto ctx = base::Context::background().with_cancel();
  boost::asio::io_context io;
  {
    Collector collector(metrics, source);
    collector.start(io.get_executor(), ctx, 10ms);
    // The io_context runs on this thread; a pass that ran here would never
    // return, since the listing waits for `released`.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (source.calls == 0 && std::chrono::steady_clock::now() < until) io.run_for(20ms);
    ASSERT_GE(source.calls, 1);
    // Many ticks later the held pass is still the only one.
    io.run_for(200ms);
    EXPECT_EQ(source.calls, 1);
    source.released = true;
    source.released.notify_all();
    while (source.calls < 2 && std::chrono::steady_clock::now() < until) io.run_for(20ms);
    EXPECT_GE(source.calls, 2);
    ctx.cancel();
    io.run_for(50ms);
  }
  std::lock_guard lock(source.mutex);
  for (auto id : source.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(metrics.peers_total.value({"established"}), 1);
}

}  // namespace
}  // namespace cvbgp::metrics

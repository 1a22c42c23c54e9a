// The edge API going away while a request is still being served on the
// worker pool: the handler and the answer's route lookup use the API's
// router, which must still be there (AddressSanitizer catches it if not).
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "edge/api/edge_api.hpp"
#include "edge_server_fixture.hpp"
#include "http/blocking.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::edge {
namespace {

constexpr const char* kLifetimeHost = "127.0.0.1";

class EdgeApiLifetimeTest : public EdgeServerTest {};

TEST_F(EdgeApiLifetimeTest, DestroyingTheApiWaitsForTheRequestInFlight) {
  auto& edge = make_edge();
  auto api = std::make_unique<api::EdgeApi>(
      api::EdgeApi::Deps{.edge = edge, .pool = workers(), .executor = executor(), .version = "1.2.3-test"});
  api->add_routes("lifetime-secret");

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handler_done{false};
  api->router().root().get("/slow", http::on_pool(workers(), [&](http::Request&) {
                             entered.set_value();
                             released.wait();
                             handler_done = true;
                             return http::json({{"slow", true}});
                           }));
  api->listen(fmt::format("{}:0", kLifetimeHost));
  ASSERT_TRUE(api->listening_on());
  const auto port = api->listening_on()->port();

  std::optional<test::HttpAnswer> answer;
  std::thread client([&] {
    test::HttpConnection c(port, std::chrono::seconds(20), {}, kLifetimeHost);
    answer = c.request("GET", "/slow");
  });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
  });
  api.reset();
  EXPECT_TRUE(handler_done.load());
  releaser.join();
  client.join();
  // The listener had stopped: the answer is not expected, only no crash.
}

}  // namespace
}  // namespace cvbgp::edge

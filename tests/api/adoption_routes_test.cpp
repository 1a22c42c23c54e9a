// The adoption store inside the admin server, on a clock the test sets: the
// state file's `adoptions` section and the tokens a restart brings back.
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/json.hpp"
#include "support/http_test_client.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

using base::Json;
using namespace std::chrono_literals;

const base::Time kMade = base::Time(std::chrono::seconds(1'900'000'000));

// A clock shared by the server and the test.
struct AdoptionClock {
  std::shared_ptr<base::Time> now = std::make_shared<base::Time>(kMade);
  std::function<base::Time()> fn() const {
    return [now = now] { return *now; };
  }
};

AdoptionToken routes_test_token(std::string text, base::Time made, bool used = false) {
  return AdoptionToken{.token = std::move(text),
                       .edge_id = "edge-Ams1-1900000000",
                       .name = "Amsterdam \"1\"",
                       .short_name = "Ams1",
                       .location = "Science Park",
                       .secret = std::string(48, 'c'),
                       .created_at = made,
                       .expires_at = made + 1h,
                       .used = used};
}

Json routes_test_state(const test::ScratchDir& dir) {
  std::ifstream in(dir / "state.json");
  std::stringstream s;
  s << in.rdbuf();
  return Json::parse(s.str(), nullptr, false);
}

TEST(AdoptionState, ARestartKeepsUsedExpiredAndLiveTokens) {
  test::ScratchDir dir;
  AdoptionClock clock;
  const std::string live(32, 'a'), used(32, 'b'), expired(32, 'e');
  {
    test::RunningAdminServer admin(dir.path(), {.listen = false, .clock = clock.fn()});
    admin.server().save_state();
    // No tokens: no section.
    EXPECT_FALSE(routes_test_state(dir).contains("adoptions"));
    auto& store = admin.server().adoptions();
    store.create(routes_test_token(live, kMade));
    store.create(routes_test_token(used, kMade, true));
    store.create(routes_test_token(expired, kMade - 2h));
    admin.server().save_state();
    const auto section = routes_test_state(dir)["adoptions"];
    ASSERT_EQ(section.size(), 3u) << section.dump();
    EXPECT_EQ(section[0].value("secret", ""), std::string(48, 'c'));
  }
  *clock.now = kMade + 30min;
  test::LogCapture logs;
  test::RunningAdminServer admin(dir.path(), {.listen = false, .clock = clock.fn()});
  const auto restored = logs.with_message("Adoption tokens restored");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].value("tokens", 0), 3);
  auto& store = admin.server().adoptions();
  EXPECT_EQ(store.list().size(), 3u);
  ASSERT_TRUE(store.get(live));
  EXPECT_EQ(*store.get(live), routes_test_token(live, kMade));
  EXPECT_FALSE(store.get(used));
  EXPECT_FALSE(store.get(expired));
}

}  // namespace
}  // namespace cvbgp::api

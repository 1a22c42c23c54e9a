// The adoption store on a clock the test moves: validity up to and including
// the expiry instant, one-use consumption, and import that keeps what it finds.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/adoption/adoption_store.hpp"
#include "base/chrono_literals.hpp"
#include "support/manual_clock.hpp"

namespace cvbgp::api {
namespace {

// Exercises the adoption store directly, without a server, on a manual clock set around this
// creation instant. A token goes in through create or import, is looked up with get, and is spent
// by consume or mark_used, after which get no longer returns it. The record itself stays in the
// list, whether used or expired. The last test checks the helpers that generate, digest and
// shorten token texts.
const base::Time kCreated = base::Time(std::chrono::seconds(1'800'000'000));

AdoptionToken store_test_token(std::string text, bool used = false) {
  return AdoptionToken{.token = std::move(text),
                       .edge_id = "edge-AMS1-1800000000",
                       .name = "Amsterdam",
                       .short_name = "AMS1",
                       .secret = std::string(48, 'b'),
                       .created_at = kCreated,
                       .expires_at = kCreated + 1h,
                       .used = used};
}

TEST(AdoptionStore, ValidUntilExactlyTheExpiryInstant) {
  struct Case {
    const char* what;
    base::Time now;
    bool used;
    bool valid;
  } cases[] = {
      {"at creation", kCreated, false, true},
      {"at the expiry instant", kCreated + 1h, false, true},
      {"one nanosecond after", kCreated + 1h + 1ns, false, false},
      {"used within its hour", kCreated + 1s, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::ManualClock clock(c.now);
    AdoptionStore store(clock);
    store.create(store_test_token("t1", c.used));
    EXPECT_EQ(store.get("t1").has_value(), c.valid);
    // Follows a get on the same token, so it also shows that looking a token up does not spend it.
    EXPECT_EQ(store.consume("t1").has_value(), c.valid);
    // Neither consumption nor expiry removes the record.
    ASSERT_EQ(store.list().size(), 1u);
    // Consuming a valid token must have marked its record. For the cases that were not valid, the
    // flag is left unchecked.
    EXPECT_TRUE(store.list()[0].used || !c.valid);
    EXPECT_FALSE(store.get("t1"));
  }
  AdoptionStore store;
  EXPECT_FALSE(store.get("absent"));
  EXPECT_FALSE(store.consume("absent"));
  // Marking an unknown token must not create a record, as the empty list below confirms.
  store.mark_used("absent");
  EXPECT_TRUE(store.list().empty());
}

TEST(AdoptionStore, CopiesDoNotChangeUnderTheReader) {
  test::ManualClock clock(kCreated);
  AdoptionStore store(clock);
  store.create(store_test_token("t1"));
  // The copy is a snapshot: marking the stored token afterwards changes what get answers, not the
  // value already handed out.
  auto copy = store.get("t1");
  ASSERT_TRUE(copy);
  store.mark_used("t1");
  EXPECT_FALSE(copy->used);
  EXPECT_FALSE(store.get("t1"));
}

TEST(AdoptionStore, ImportReplacesEqualTextsAndKeepsTheRest) {
  test::ManualClock clock(kCreated);
  AdoptionStore store(clock);
  store.create(store_test_token("keep"));
  store.create(store_test_token("replace"));
  // The imported "replace" is already used, so it drops out of the valid set. The list still
  // counts three: keep, replace and new.
  store.import({store_test_token("replace", true), store_test_token("new")});
  std::set<std::string> valid;
  for (const auto& t : store.export_tokens())
    if (store.get(t.token)) valid.insert(t.token);
  EXPECT_EQ(store.list().size(), 3u);
  EXPECT_EQ(valid, (std::set<std::string>{"keep", "new"}));
}

TEST(AdoptionStore, OfConcurrentConsumersExactlyOneWins) {
  test::ManualClock clock(kCreated);
  AdoptionStore store(clock);
  store.create(store_test_token("t1"));
  std::atomic<int> wins = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // The validity check and the marking have to happen as one step. If they were separate, two
      // threads could both see the token as unused and both win.
      if (store.consume("t1")) ++wins;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

TEST(AdoptionIds, TokenSecretAndDigestAreLowerHexOfTheirLength) {
  auto lower_hex = [](const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  const auto a = gen_token(), b = gen_token(), secret = gen_secret();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(secret.size(), 48u);
  EXPECT_TRUE(lower_hex(a) && lower_hex(secret));
  EXPECT_NE(a, b);
  // This is the well-known SHA-256 test value for "abc".
  EXPECT_EQ(sha256sum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(token_prefix("0123456789abcdef"), "01234567...");
  // A text shorter than eight characters is kept whole and still gets the dots.
  EXPECT_EQ(token_prefix("abc"), "abc...");
}

}  // namespace
}  // namespace cvbgp::api

/*
 * Checks the table of revoked sessions, which maps a token's fingerprint to that token's expiry.
 * Revocations enter through revoke, are looked up with revoked, and move as JSON text from
 * export_section into load on a second table. Only revoke is handed the current time, so the tests
 * build their expiries around the real clock, read once per test.
 */
#include "api/auth/session_revocations.hpp"

#include <string>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::api {
namespace {

// Stretches one letter to 64 characters, so a letter stands for one session's fingerprint; an
// empty view would be read out of bounds.
std::string print(std::string_view c) { return std::string(64, c[0]); }

TEST(SessionRevocations, RevokedUntilExpiryAndSavedAcrossALoad) {
  const std::int64_t now = base::unix_seconds(base::now());
  SessionRevocations table;
  EXPECT_TRUE(table.revoke(print("a"), now + 3600, now));
  EXPECT_FALSE(table.revoke(print("a"), now + 3600, now)) << "a second logout of one session";
  EXPECT_TRUE(table.revoke(print("b"), now + 10, now));
  EXPECT_TRUE(table.revoked(print("a")));
  EXPECT_FALSE(table.revoked(print("c")));
  // An entry past its token's expiry is dropped with the next revocation.
  EXPECT_TRUE(table.revoke(print("c"), now + 7200, now + 11));
  // b ran out at now + 10 and c was revoked at now + 11, which leaves a and c.
  EXPECT_FALSE(table.revoked(print("b")));
  EXPECT_EQ(table.size(), 2u);

  SessionRevocations restored;
  EXPECT_EQ(restored.load(table.export_section()), 2u);
  EXPECT_TRUE(restored.revoked(print("a")));
  EXPECT_TRUE(restored.revoked(print("c")));
  EXPECT_EQ(restored.export_section(), table.export_section());
  EXPECT_EQ(SessionRevocations().export_section(), "") << "nothing revoked writes no section";
}

TEST(SessionRevocations, Load) {
  const std::int64_t now = base::unix_seconds(base::now());
  struct Case {
    const char* name;
    std::string section;
    std::size_t kept;
    bool failed;
  };
  const Case cases[] = {
      {"empty", "", 0, false},
      {"an expired entry is left out",
       R"([{"fingerprint":"x","expires":)" + std::to_string(now - 5) + R"(},{"fingerprint":"y","expires":)" +
           std::to_string(now + 60) + "}]",
       1, false},
      {"not a list", R"({"x":1})", 0, true},
      {"an entry without its expiry", R"([{"fingerprint":"x"}])", 0, true},
      {"no JSON", "[{", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before load runs, or the message logged there would be missed.
    test::LogCapture logs;
    SessionRevocations table;
    EXPECT_EQ(table.load(c.section), c.kept);
    EXPECT_EQ(table.load_failed(), c.failed);
    // The message and the flag go together: an empty section or an expired entry is no failure.
    EXPECT_EQ(logs.contains("Failed to parse persisted session revocations"), c.failed);
    if (c.failed) {
      // The next logout writes a section of its own again.
      table.revoke(print("z"), now + 60, now);
      EXPECT_FALSE(table.load_failed());
    }
  }
}

}  // namespace
}  // namespace cvbgp::api
